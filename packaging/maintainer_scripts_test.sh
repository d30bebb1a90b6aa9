#!/usr/bin/env bash
# The cloud service's maintainer scripts on this machine's tools, inside a mount namespace of
# their own over copies of /etc and an empty /var/lib, so that nothing of the machine changes:
# a state folder made before the package becomes the service's with the service's own files
# only (no link or hard link followed), a purge keeps what it held and drops what the package
# and the service made, a folder the package made goes whole, and a folder another user may
# have put something in is left alone.
#   packaging/maintainer_scripts_test.sh <source folder>
# Exit 77: skipped (needs root and unshare).
set -uo pipefail
src="${1:?source folder}"
if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null; then
  echo "SKIPPED: needs root and unshare"
  exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export src work
unshare -m bash -s <<'INSIDE'
set -uo pipefail
fail() { echo "FAIL: $*"; exit 1; }
mount --make-rprivate /
mkdir -p "$work/etc" "$work/varlib"
cp -a /etc/. "$work/etc/"
mount --bind "$work/etc" /etc || fail "no private /etc"
mount --bind "$work/varlib" /var/lib || fail "no private /var/lib"
mkdir -p /var/lib/dpkg && : >/var/lib/dpkg/statoverride
mkdir -p /etc/pylonar-cloud && cp "$src/packaging/pylonar-cloud.config" /etc/pylonar-cloud/config
scripts="$src/packaging/deb/pylonar-cloud"
state=/var/lib/pylonar-cloud
user=pylonar-cloud
owner() { stat -c %U "$1"; }

# Made by hand as root: a log of its own, the service's database and a key, a link and a hard
# link to a file elsewhere named as the service's own files.
mkdir -p "$state/by-hand" "$state/signing-keys"
echo 'a run by hand' >"$state/by-hand/cloud.log"
: >"$state/cloud.db"
echo key >"$state/signing-keys/k1"
: >/var/lib/elsewhere
ln -s /var/lib/elsewhere "$state/cloud.db-wal"
ln /var/lib/elsewhere "$state/device-proof.key"
sh "$scripts/postinst" configure "" >"$work/postinst.log" 2>&1 || fail "postinst: $(cat "$work/postinst.log")"
[ "$(owner "$state")" = "$user" ] || fail "the state folder is not the service's"
for f in cloud.db signing-keys signing-keys/k1; do
  [ "$(owner "$state/$f")" = "$user" ] || fail "$f, the service's own, is not the service's"
done
[ "$(owner "$state/by-hand/cloud.log")" = root ] || fail "a file none of the service's changed owner"
[ "$(owner /var/lib/elsewhere)" = root ] || fail "a link or a hard link was followed"
grep -qx cloud.db "$state/held-before-package" || fail "what the folder held was not noted"

# The service's later files go with the purge, what the folder held stays.
echo later >"$state/cloud.db-shm"
mkdir -p "$state/signing-keys" && : >"$state/tls-made"
sh "$scripts/postrm" purge >"$work/postrm.log" 2>&1 || fail "postrm: $(cat "$work/postrm.log")"
for f in by-hand/cloud.log cloud.db signing-keys/k1 device-proof.key; do
  [ -e "$state/$f" ] || fail "purge deleted $f, which the folder held before the package"
done
[ -L "$state/cloud.db-wal" ] || fail "purge deleted a link the folder held before the package"
for f in cloud.db-shm tls-made held-before-package; do
  [ ! -e "$state/$f" ] || fail "purge left $f"
done
[ -e /var/lib/elsewhere ] || fail "purge followed a link"

# A folder the package made goes whole.
rm -rf "$state"
sh "$scripts/postinst" configure "" >/dev/null 2>&1 || fail "postinst on no folder"
[ "$(owner "$state")" = "$user" ] && [ ! -e "$state/held-before-package" ] || fail "a folder the package made was taken for one before it"
sh "$scripts/postrm" purge >/dev/null 2>&1 || fail "postrm of a folder the package made"
[ ! -e "$state" ] || fail "purge left a folder the package made"

# Folders another user may have put a link in: one writable by others, one holding a file of
# another user; neither is taken.
for open in writable foreign; do
  rm -rf "$state"
  mkdir -p "$state/sub" && : >"$state/cloud.db"
  if [ "$open" = writable ]; then chmod 0777 "$state/sub"; else chown 65534 "$state/sub"; fi
  sh "$scripts/postinst" configure "" >/dev/null 2>&1 || fail "postinst over a $open folder"
  [ "$(owner "$state")" = root ] && [ "$(owner "$state/cloud.db")" = root ] || fail "a $open folder was taken"
done
echo "the maintainer scripts keep what a state folder held before the package"
INSIDE
