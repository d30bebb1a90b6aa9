// Signs in with e-mail and password at this service, then hands the program waiting on the
// loopback address a one-time code, never a token: the service gives the code only for the
// program's challenge, and only the program, holding the challenge's verifier, can redeem it.
// The program's listener takes the code only from this service's origin and answers it with
// CORS for exactly that origin, so the page reads its answer: a refusal is said in words, and
// only a network error is tried again. An address without a challenge comes from a program
// that still takes tokens: the page says to update it and signs nothing in. One that no
// program asked for at the service is refused in words; else the page names the PC that
// asked and how long ago, for the person to check that it is the sign-in they started.
//
// A sign-in carries the proofs that this browser and the program signed in to the account
// before (the service's device proofs: this browser's from its storage, the program's from its
// listener), so that a stranger's guesses at the account do not hold it back. When the
// service takes no password from unknown devices for now, the page says so, names the ways in
// that need none, and tells the program, which says so too.
import { t } from './texts.js';

const root = document.documentElement;
const port = root.dataset.port, state = root.dataset.state, challenge = root.dataset.challenge;
const $ = (id) => document.getElementById(id);
const show = (id) => { for (const s of ['start', 'old', 'unasked', 'wait', 'done']) $(s).hidden = s !== id; };
const fail = (text) => { show('start'); $('go').disabled = false; $('error').textContent = text; };
const asked = Boolean(challenge) && root.dataset.asked === 'yes';
// An address that is no sign-in request at all is refused as one no program asked for.
if (root.dataset.asked === 'none') show('unasked');
else if (!challenge) show('old');
else if (!asked) show('unasked');
else {
  const seconds = Number(root.dataset.ago) || 0;
  $('asked').textContent = seconds < 60 ? t('signin.asked-seconds', seconds, root.dataset.pc)
    : t('signin.asked-minutes', Math.floor(seconds / 60), root.dataset.pc);
  if (root.dataset.signup === 'open') $('new').hidden = false;
}

// An answer's error code is said in words, never shown.
const answered = {
  INVALID_LOGIN_CREDENTIALS: t('common.signin.wrong'), INVALID_EMAIL: t('signin.bad-email'), WEAK_PASSWORD: t('signin.weak'),
  'signup-closed': t('signin.closed'), limit: t('common.signin.limit'), unregistered: t('signin.unasked'),
};
const reason = (code) => (Object.hasOwn(answered, code) ? answered[code] : t('signin.failed'));

// This browser's proof for the e-mail address, kept in its storage after a right sign-in.
const proofKey = (email) => 'pylonar.proof.' + email.trim().toLowerCase();
function browserProof(email) {
  try { return localStorage.getItem(proofKey(email)) || ''; } catch (e) { return ''; }
}
function keepProof(email, proof) {
  if (typeof proof !== 'string' || !proof) return;
  try { localStorage.setItem(proofKey(email), proof); } catch (e) { /* a browser that keeps nothing */ }
}
// The program's proof, which its listener hands this page alone ('' from an older program).
async function programProof() {
  try {
    const r = await fetch('http://127.0.0.1:' + port + '/proof/' + state, {
      method: 'POST', mode: 'cors', cache: 'no-store', headers: { 'Content-Type': 'text/plain;charset=UTF-8' }, body: '{}',
    });
    const answer = r.ok ? await r.json() : {};
    return typeof answer.proof === 'string' ? answer.proof : '';
  } catch (e) {
    return '';
  }
}
// Tells the program that unknown devices are held back for now, so that it offers its ways in.
function tellHeldBack() {
  fetch('http://127.0.0.1:' + port + '/done/' + state, {
    method: 'POST', mode: 'cors', cache: 'no-store',
    headers: { 'Content-Type': 'text/plain;charset=UTF-8' }, body: JSON.stringify({ heldBack: 'unknown-clients' }),
  }).catch(() => {});
}

// 'done', 'refused' (the program answered and did not take the code), 'unchecked' (the
// program could not ask the service) or 'silent' (no answer after six tries).
async function handOver(code) {
  for (let attempt = 1; attempt <= 6; attempt++) {
    let r;
    try {
      r = await fetch('http://127.0.0.1:' + port + '/done/' + state, {
        method: 'POST', mode: 'cors', cache: 'no-store',
        headers: { 'Content-Type': 'text/plain;charset=UTF-8' }, body: JSON.stringify({ code }),
      });
    } catch (e) {
      await new Promise((done) => setTimeout(done, 700));
      continue;
    }
    if (r.ok) return 'done';
    return r.status === 502 ? 'unchecked' : 'refused';
  }
  return 'silent';
}

async function signIn(path) {
  $('go').disabled = true;
  $('error').textContent = '';
  show('wait');
  let answer;
  const email = $('email').value;
  try {
    const body = { email, password: $('password').value, challenge, state, port };
    if (path === 'identity/signin') body.proofs = [await programProof(), browserProof(email)].filter(Boolean);
    const r = await fetch(path, {
      method: 'POST', cache: 'no-store', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    });
    answer = await r.json().catch(() => ({}));
    if (r.status === 429 && answer.unknownClients === true) {
      tellHeldBack();
      return fail(t('signin.held-back', Math.max(1, Math.ceil((Number(answer.retryAfter) || 60) / 60))));
    }
    if (!r.ok) return fail(reason(answer.error));
    keepProof(email, answer.deviceProof);
    // A sign-up signs no one in: the new account is entered with its password.
    if (answer.signedUp === true) return signIn('identity/signin');
  } catch (e) {
    return fail(t('signin.unreachable'));
  }
  // A sign-up that signs no one in by itself is followed by the sign-in with the password.
  if (path !== 'identity/signin' && answer.signedUp && !answer.code) return signIn('identity/signin');
  if (typeof answer.code !== 'string' || !answer.code) return fail(t('signin.failed'));
  const handed = await handOver(answer.code);
  if (handed === 'refused') return fail(t('signin.refused'));
  if (handed === 'unchecked') return fail(t('signin.unchecked'));
  if (handed !== 'done') return fail(t('signin.program'));
  $('who').textContent = $('email').value;
  show('done');
}

if (asked) {
  $('form').addEventListener('submit', (e) => { e.preventDefault(); signIn('identity/signin'); });
  $('new').addEventListener('click', () => { if ($('form').reportValidity()) signIn('identity/signup'); });
}
