# An independent reading of the end-to-end box and seal layouts (python3-cryptography), for the
# tests: argv = public key, private key (Base64 DER), a box made by the program, a seal key
# (hex), a nonce and sealed text made by the program. Prints the opened box secret (hex), the
# opened seal (hex), then a box of b"from python" to the public key and a seal of it.
import base64, hashlib, os, sys
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

LABEL_BOX = b"pylonar-e2e/box/v1|"
LABEL_SEAL = b"pylonar-e2e/seal/v1"
A, B = b"acct-1", b"dev-2"
info = LABEL_BOX + A + b"|" + B

def hkdf(ikm, salt, info):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=salt or bytes(32), info=info).derive(ikm)

pub_b64, priv_b64, box_b64, seal_key_hex, nonce_b64, sealed_b64 = sys.argv[1:7]
pub = base64.b64decode(pub_b64)
priv = serialization.load_der_private_key(base64.b64decode(priv_b64), None)
box = base64.b64decode(box_b64)
eph = box[1:92]
shared = priv.exchange(ec.ECDH(), serialization.load_der_public_key(eph))
key = hkdf(shared, hashlib.sha256(eph + pub).digest(), info)
print(AESGCM(key).decrypt(box[92:104], box[104:], info).hex())
seal_key = hkdf(bytes.fromhex(seal_key_hex), b"", LABEL_SEAL)
print(AESGCM(seal_key).decrypt(base64.b64decode(nonce_b64), base64.b64decode(sealed_b64), LABEL_SEAL).hex())

e = ec.generate_private_key(ec.SECP256R1())
e_bytes = e.public_key().public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
shared = e.exchange(ec.ECDH(), serialization.load_der_public_key(pub))
key = hkdf(shared, hashlib.sha256(e_bytes + pub).digest(), info)
nonce = os.urandom(12)
print(base64.b64encode(b"\x01" + e_bytes + nonce + AESGCM(key).encrypt(nonce, b"from python", info)).decode())
nonce = os.urandom(12)
print(base64.b64encode(nonce).decode(), base64.b64encode(AESGCM(seal_key).encrypt(nonce, b"from python", LABEL_SEAL)).decode())
