// Drives the service's terminal page in headless Chromium as a person uses it, for the page
// tests: signs in at My PCs, opens the PC's terminal (refused first, the PC's gateway off), chooses a saved host, types its password
// (a wrong one first), runs a command, tries a host that does not answer, ends a shell, and ends
// the session while a shell runs. It asks the test at CONTROL what only the PC's side can tell,
// and prints its findings as one JSON line at the end.
// Usage: node terminal_driver.mjs URL CONTROL SHOTS EMAIL PASSWORD HOST_PASSWORD LOCALE
import { openPage, scaled, WaitLimitMs } from './page_driver.mjs';

const [url, control, shots, email, password, hostPassword, locale] = process.argv.slice(2);
const { browser, page, seen, note, ask, until, shot } = await openPage({ control, shots, locale, isPage: (u) => /\/terminal\?/.test(u) });
// Every wait of the driver has the suite's limit, scaled: on a busy machine the PC's answers
// through the service (the hosts, a shell) take many times as long as on a quiet one.
const limit = { timeout: scaled(WaitLimitMs) };
page.setDefaultTimeout(limit.timeout);

const view = (v) => until((want) => document.body.dataset.view === want, v);
const term = (state) => until((want) => document.body.dataset.term === want, state);
const shown = () => page.evaluate(() => (document.querySelector('.xterm-rows') || {}).textContent || '');
const connect = async (id) => page.click(`.host[data-id="${id}"] .open`);
async function signInTo(host) {
  await connect(host);
  await until(() => !document.querySelector('#password-form').hidden, null);
  await page.fill('#password', hostPassword);
  await page.click('#password-go');
  await term('open');
}

try {
  await page.goto(url);
  await page.fill('#email', email);
  await page.fill('#password', password);
  await page.click('#signin-go');
  await page.waitForSelector('.pc.online .terminal:not([disabled])', limit);

  // The PC's gateway is off: the page says so, and My PCs says it beside the terminal, which
  // asks again once the gateway is on.
  await page.click('.pc.online .terminal');
  await until(() => !document.querySelector('#notice').hidden, null);
  seen.refusal = await page.textContent('#notice-text');
  await shot('terminal-off');
  await page.click('#notice-back');
  await page.waitForSelector('.pc.online .terminal:not([disabled])', limit);
  seen.offTitle = await page.getAttribute('.pc.online .terminal', 'title');
  await ask('gateway-on');
  note('off');

  await page.click('.pc.online .terminal');
  await view('hosts');
  await page.waitForSelector('.host');
  seen.lang = await page.evaluate(() => document.documentElement.lang);
  seen.title = await page.textContent('#hosts h1');
  seen.hosts = await page.$$eval('.host', (els) => els.map((e) => e.dataset.id + ': ' + e.querySelector('.pc-name').textContent));
  await shot('terminal-hosts');
  note('hosts');

  // A host without a saved password asks for one; the server's refusal asks again.
  await connect('build');
  await until(() => !document.querySelector('#password-form').hidden, null);
  seen.asked = await page.textContent('#password-for');
  await page.fill('#password', 'not the password');
  await page.click('#password-go');
  await view('term');
  await until((first) => document.body.dataset.view === 'hosts' && document.querySelector('#password-for').textContent !== first,
    seen.asked);
  seen.refused = await page.textContent('#password-for');
  note('refused');

  await page.fill('#password', hostPassword);
  await page.click('#password-go');
  await term('open');
  seen.rowColour = await page.evaluate(() => getComputedStyle(document.querySelector('.xterm-rows')).color);
  note('open');
  await page.keyboard.type('echo page-$((6*7)) 한국어 | tee typed.txt\n');
  await until(() => /page-42 한국어/.test(document.querySelector('.xterm-rows').textContent), null);
  seen.ran = (await ask('typed')).text;
  await shot('terminal-shell');
  note('ran');

  // The shell is told the terminal's size, and again when the window changes it.
  const size = async () => {
    const want = await page.getAttribute('#term-screen', 'data-size');
    await page.keyboard.type('stty size\n');
    await until((w) => document.querySelector('.xterm-rows').textContent.includes(w), want).catch(() => {});
    return { want, shown: (await shown()).includes(want) };
  };
  seen.sizes = [await size()];
  await page.setViewportSize({ width: 760, height: 520 });
  await until((w) => document.querySelector('#term-screen').dataset.size !== w, seen.sizes[0].want);
  await page.keyboard.type('clear\n');
  seen.sizes.push(await size());
  note('sized');

  // Another host, which does not answer: the choice says so.
  await page.click('#term-close');
  await view('hosts');
  await connect('gone');
  await until(() => !document.querySelector('#password-form').hidden, null);
  await page.fill('#password', hostPassword);
  await page.click('#password-go');
  await until(() => document.querySelector('#hosts-error').textContent !== '', null);
  seen.gone = await page.textContent('#hosts-error');
  await shot('terminal-gone');
  note('gone');

  // The shell ends: its last lines stay, with the end said above them. The page may say the
  // shell closed before it has drawn the shell's last output, so the line is waited for as a
  // person would look for it.
  await signInTo('build');
  await page.keyboard.type('echo bye-$((2*3)); exit\n');
  await term('closed');
  seen.closed = await page.textContent('#term-state');
  seen.lastLines = await until(() => /bye-6/.test((document.querySelector('.xterm-rows') || {}).textContent || ''), null)
    .then(() => true, () => false);
  await shot('terminal-closed');
  note('closed');

  // The person ends the session while a shell runs: the PC ends it, the host's shell with it.
  await page.click('#term-close');
  await view('hosts');
  await signInTo('build');
  seen.shells = (await ask('shells')).count;
  await page.click('#end');
  await until(() => !document.querySelector('#notice').hidden, null);
  seen.notice = await page.textContent('#notice-text');
  seen.ended = await ask('ended');
  await shot('terminal-ended');
  note('ended');
} catch (e) {
  seen.error = String(e && e.stack || e);
  await shot('terminal-failure').catch(() => {});
} finally {
  await browser.close();
  console.log(JSON.stringify(seen));
}
