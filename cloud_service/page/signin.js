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

  // The page's words in the languages the program speaks, chosen by the browser's languages
  // (English where none of them is one). An answer's error code is said in words, never shown.
  const words = {
    en: {
      title: 'Pylonar sign-in',
      lead: 'Sign in with your account. The program on this computer receives the sign-in; a device of the account may still have to allow it before sync starts.',
      email: 'E-mail', password: 'Password', go: 'Sign in', new: 'Make an account', wait: 'Signing in…', done: 'Signed in',
      close: 'You can close this tab.',
      INVALID_LOGIN_CREDENTIALS: 'The e-mail address or the password is wrong.',
      INVALID_EMAIL: 'This is not an e-mail address.',
      WEAK_PASSWORD: 'The password needs at least 10 characters.',
      'signup-closed': 'This service makes no accounts here. Ask its operator for one.',
      limit: 'Too many tries. Wait a minute, then try again.',
      failed: 'The sign-in did not work. Try again in a moment.',
      unreachable: 'The service could not be reached. Check the connection, then try again.',
      program: 'The program did not answer. Start the sign-in again from the program.',
    },
    ko: {
      title: 'Pylonar 로그인',
      lead: '계정으로 로그인하세요. 이 컴퓨터의 프로그램이 로그인을 받습니다. 동기화가 시작되기 전에 계정의 다른 기기에서 허용해야 할 수도 있습니다.',
      email: '이메일', password: '비밀번호', go: '로그인', new: '계정 만들기', wait: '로그인하는 중…', done: '로그인했습니다',
      close: '이 탭을 닫아도 됩니다.',
      INVALID_LOGIN_CREDENTIALS: '이메일 주소나 비밀번호가 틀렸습니다.',
      INVALID_EMAIL: '이메일 주소가 아닙니다.',
      WEAK_PASSWORD: '비밀번호는 10자 이상이어야 합니다.',
      'signup-closed': '이 서비스에서는 여기서 계정을 만들 수 없습니다. 서비스 관리자에게 계정을 요청하세요.',
      limit: '너무 많이 시도했습니다. 1분 뒤에 다시 해 보세요.',
      failed: '로그인하지 못했습니다. 잠시 뒤에 다시 해 보세요.',
      unreachable: '서비스에 연결할 수 없습니다. 연결을 확인하고 다시 해 보세요.',
      program: '프로그램이 응답하지 않았습니다. 프로그램에서 로그인을 다시 시작하세요.',
    },
    ja: {
      title: 'Pylonar サインイン',
      lead: 'アカウントでサインインしてください。このコンピューターのプログラムがサインインを受け取ります。同期が始まる前に、アカウントの別のデバイスで許可が必要な場合があります。',
      email: 'メールアドレス', password: 'パスワード', go: 'サインイン', new: 'アカウントを作成', wait: 'サインインしています…',
      done: 'サインインしました', close: 'このタブは閉じてかまいません。',
      INVALID_LOGIN_CREDENTIALS: 'メールアドレスまたはパスワードが違います。',
      INVALID_EMAIL: 'メールアドレスの形式ではありません。',
      WEAK_PASSWORD: 'パスワードは10文字以上にしてください。',
      'signup-closed': 'このサービスではここでアカウントを作成できません。管理者にアカウントを依頼してください。',
      limit: '試行回数が多すぎます。1分待ってからもう一度お試しください。',
      failed: 'サインインできませんでした。しばらくしてからもう一度お試しください。',
      unreachable: 'サービスに接続できません。接続を確認してからもう一度お試しください。',
      program: 'プログラムが応答しませんでした。プログラムからサインインをやり直してください。',
    },
    zh: {
      title: 'Pylonar 登录',
      lead: '请用你的账户登录。这台电脑上的程序会接收这次登录；开始同步前，可能还需要账户中的另一台设备允许。',
      email: '电子邮件', password: '密码', go: '登录', new: '创建账户', wait: '正在登录…', done: '已登录',
      close: '可以关闭这个标签页了。',
      INVALID_LOGIN_CREDENTIALS: '电子邮件地址或密码不正确。',
      INVALID_EMAIL: '这不是电子邮件地址。',
      WEAK_PASSWORD: '密码至少需要 10 个字符。',
      'signup-closed': '此服务不在这里创建账户。请向服务的管理员申请账户。',
      limit: '尝试次数太多。请等一分钟后再试。',
      failed: '无法登录。请稍后再试。',
      unreachable: '无法连接到服务。请检查网络连接后再试。',
      program: '程序没有响应。请从程序重新开始登录。',
    },
  };
  const language = (navigator.languages || [navigator.language || ''])
    .map((l) => String(l).toLowerCase().split('-')[0]).find((l) => Object.hasOwn(words, l)) || 'en';
  const say = words[language];
  root.lang = language;
  document.title = say.title;
  for (const e of document.querySelectorAll('[data-t]')) e.textContent = say[e.dataset.t];
  const answered = ['INVALID_LOGIN_CREDENTIALS', 'INVALID_EMAIL', 'WEAK_PASSWORD', 'signup-closed', 'limit'];
  const reason = (code) => (answered.includes(code) ? say[code] : say.failed);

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
      return fail(say.unreachable);
    }
    const result = { uid: answer.uid, email: answer.email, idToken: answer.idToken, refreshToken: answer.refreshToken };
    if (!(await handOver(result))) return fail(say.program);
    $('who').textContent = answer.email;
    show('done');
  }

  $('form').addEventListener('submit', (e) => { e.preventDefault(); signIn('identity/signin'); });
  $('new').addEventListener('click', () => { if ($('form').reportValidity()) signIn('identity/signup'); });
})();
