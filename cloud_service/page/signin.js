// Signs in with e-mail and password at this service, then hands the tokens to the program
// waiting on the loopback address. The program's listener answers no preflight, so the
// tokens go as a simple request (text/plain, no-cors): a network error means the program
// did not take them.
'use strict';
(function () {
  const root = document.documentElement;
  const port = root.dataset.port, state = root.dataset.state;
  const $ = (id) => document.getElementById(id);
  const show = (id) => { for (const s of ['start', 'wait', 'done']) $(s).hidden = s !== id; };
  const fail = (text) => { show('start'); $('go').disabled = false; $('error').textContent = text; };
  if (root.dataset.signup === 'open') $('new').hidden = false;

  // An answer's error code is said in words, never shown.
  const answered = {
    INVALID_LOGIN_CREDENTIALS: t('common.signin.wrong'), INVALID_EMAIL: t('signin.bad-email'), WEAK_PASSWORD: t('signin.weak'),
    'signup-closed': t('signin.closed'), limit: t('common.signin.limit'),
  };
  const reason = (code) => (Object.hasOwn(answered, code) ? answered[code] : t('signin.failed'));

  async function handOver(result) {
    for (let attempt = 1; attempt <= 6; attempt++) {
      try {
        await fetch('http://127.0.0.1:' + port + '/done/' + state, {
          method: 'POST', mode: 'no-cors', cache: 'no-store',
          headers: { 'Content-Type': 'text/plain;charset=UTF-8' }, body: JSON.stringify(result),
        });
        return true;
      } catch (e) {
        await new Promise((r) => setTimeout(r, 700));
      }
    }
    return false;
  }

  async function signIn(path) {
    $('go').disabled = true;
    $('error').textContent = '';
    show('wait');
    let answer;
    try {
      const r = await fetch(path, {
        method: 'POST', cache: 'no-store', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ email: $('email').value, password: $('password').value }),
      });
      answer = await r.json().catch(() => ({}));
      if (!r.ok) return fail(reason(answer.error));
    } catch (e) {
      return fail(t('signin.unreachable'));
    }
    const result = { uid: answer.uid, email: answer.email, idToken: answer.idToken, refreshToken: answer.refreshToken };
    if (!(await handOver(result))) return fail(t('signin.program'));
    $('who').textContent = answer.email;
    show('done');
  }

  $('form').addEventListener('submit', (e) => { e.preventDefault(); signIn('identity/signin'); });
  $('new').addEventListener('click', () => { if ($('form').reportValidity()) signIn('identity/signup'); });
})();
