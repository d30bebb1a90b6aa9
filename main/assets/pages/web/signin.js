// Signs in with e-mail and password at this service, then hands the program waiting on the
// loopback address a one-time code, never a token: the service gives the code only for the
// program's challenge, and only the program, holding the challenge's verifier, can redeem it.
// The program's listener takes the code only from this service's origin and answers it with
// CORS for exactly that origin, so the page reads its answer: a refusal is said in words, and
// only a network error is tried again. An address without a challenge comes from a program
// that still takes tokens: the page says to update it and signs nothing in. One that no
// program asked for at the service is refused in words; else the page names the PC that
// asked and how long ago, for the person to check that it is the sign-in they started.
import { t } from './texts.js';

const root = document.documentElement;
const port = root.dataset.port, state = root.dataset.state, challenge = root.dataset.challenge;
const $ = (id) => document.getElementById(id);
const show = (id) => { for (const s of ['start', 'old', 'unasked', 'wait', 'done']) $(s).hidden = s !== id; };
const fail = (text) => { show('start'); $('go').disabled = false; $('error').textContent = text; };
const asked = Boolean(challenge) && root.dataset.asked === 'yes';
if (!challenge) show('old');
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
  try {
    const r = await fetch(path, {
      method: 'POST', cache: 'no-store', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email: $('email').value, password: $('password').value, challenge, state, port }),
    });
    answer = await r.json().catch(() => ({}));
    if (!r.ok) return fail(reason(answer.error));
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
