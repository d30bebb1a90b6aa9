// Headless Firefox ESR for the page tests, driven over WebDriver BiDi (the protocol Debian's
// Firefox speaks as it comes), behind the part of the page interface that the desk's and the
// friend's drivers use in Chromium: goto, fill, click, waits on selectors, evaluate, text and
// values, files for an input, init scripts, screenshots, the mouse and the keyboard, and the
// console, page error, response and download events. Firefox runs on a throwaway profile whose preferences keep it
// from calling any outside service and let WebRTC use loopback.
import WebSocket from 'ws';
import { spawn } from 'node:child_process';
import { EventEmitter } from 'node:events';
import { mkdtempSync, mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const Prefs = {
  // No first run, no updates, no reports, no lists or experiments fetched from elsewhere.
  'browser.shell.checkDefaultBrowser': false,
  'browser.startup.homepage_override.mstone': 'ignore',
  'browser.aboutwelcome.enabled': false,
  'startup.homepage_welcome_url': 'about:blank',
  'app.update.disabledForTesting': true,
  'app.normandy.enabled': false,
  'datareporting.policy.dataSubmissionEnabled': false,
  'datareporting.healthreport.uploadEnabled': false,
  'toolkit.telemetry.reportingpolicy.firstRun': false,
  'services.settings.server': 'http://127.0.0.1:9/',
  'messaging-system.rsexperimentloader.enabled': false,
  'nimbus.rollouts.enabled': false,
  'browser.safebrowsing.malware.enabled': false,
  'browser.safebrowsing.phishing.enabled': false,
  'browser.safebrowsing.downloads.enabled': false,
  'browser.safebrowsing.blockedURIs.enabled': false,
  'network.captive-portal-service.enabled': false,
  'network.connectivity-service.enabled': false,
  'network.dns.disablePrefetch': true,
  'network.prefetch-next': false,
  'extensions.update.enabled': false,
  'extensions.getAddons.cache.enabled': false,
  'browser.search.update': false,
  'dom.push.connection.enabled': false,
  'browser.newtabpage.enabled': false,
  'browser.ping-centre.telemetry': false,
  'remote.active-protocols': 1,
  // WebRTC between this machine's own addresses, without mDNS names for them.
  'media.peerconnection.ice.loopback': true,
  'media.peerconnection.ice.obfuscate_host_addresses': false,
  // Sound may start without a person's gesture; downloads go to the driver's folder unasked.
  'media.autoplay.default': 0,
  'browser.download.folderList': 2,
  'browser.download.useDownloadDir': true,
  'browser.download.always_ask_before_handling_new_types': false,
  'browser.download.start_downloads_in_tmp_dir': false,
};

// The key values of WebDriver for the key names the drivers press.
const Keys = {
  Escape: '\uE00C', Tab: '\uE004', Enter: '\uE007', Backspace: '\uE003', Delete: '\uE017', Insert: '\uE016',
  Shift: '\uE008', Control: '\uE009', Alt: '\uE00A', Meta: '\uE03D', Space: ' ',
  Home: '\uE011', End: '\uE010', PageUp: '\uE00E', PageDown: '\uE00F',
  ArrowLeft: '\uE012', ArrowUp: '\uE013', ArrowRight: '\uE014', ArrowDown: '\uE015',
};
for (let i = 1; i <= 12; i++) Keys['F' + i] = String.fromCharCode(0xE031 + i - 1);

function keyValue(name) {
  if (Keys[name]) return Keys[name];
  const m = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(name);
  if (m) return m[1] ? m[1].toLowerCase() : m[2];
  if ([...name].length === 1) return name;
  throw new Error('no key value for ' + name);
}

const Buttons = { left: 0, middle: 1, right: 2 };

// One BiDi connection: commands answered by id, events to `on(method, fn)`.
class Bidi extends EventEmitter {
  constructor(socket) {
    super();
    this.socket = socket;
    this.next = 1;
    this.waiting = new Map();
    socket.on('message', (data) => {
      let m;
      try { m = JSON.parse(String(data)); } catch (e) { return; }
      if (m.id !== undefined && this.waiting.has(m.id)) {
        const { done, fail, method } = this.waiting.get(m.id);
        this.waiting.delete(m.id);
        if (m.type === 'error') fail(new Error(method + ': ' + m.error + ': ' + m.message));
        else done(m.result);
      } else if (m.method) {
        this.emit(m.method, m.params);
      }
    });
    socket.on('close', () => {
      for (const { fail, method } of this.waiting.values()) fail(new Error(method + ': the browser closed the connection'));
      this.waiting.clear();
    });
  }

  send(method, params = {}) {
    if (this.socket.readyState !== WebSocket.OPEN) return Promise.reject(new Error(method + ': the browser is gone'));
    return new Promise((done, fail) => {
      const id = this.next++;
      this.waiting.set(id, { done, fail, method });
      this.socket.send(JSON.stringify({ id, method, params }));
    });
  }
}

// Starts Firefox and waits for the address it takes BiDi connections on. Firefox runs under a
// shell that holds this process's pipe and ends Firefox when the pipe closes (closed by
// `browser.close()`, or by the system when the driver is killed), then takes its profile away,
// so that neither outlives the driver. The shell's own messages go nowhere: a word on a pipe
// whose reader is gone would end it before it cleans up.
function start(profile) {
  const args = ['--headless', '--no-remote', '--new-instance', '--profile', profile, '--remote-debugging-port=0', 'about:blank'];
  const child = spawn('sh', ['-c', 'p=$1; shift; firefox-esr "$@" >/dev/null & f=$!; exec 2>/dev/null; cat >/dev/null; kill -9 $f; wait $f; rm -rf "$p"', 'sh', profile, ...args],
    { stdio: ['pipe', 'ignore', 'pipe'], env: { ...process.env, MOZ_CRASHREPORTER_DISABLE: '1' } });
  return new Promise((done, fail) => {
    let said = '', listening = false;
    const timer = setTimeout(() => fail(new Error('Firefox gave no BiDi address in 60 s: ' + said)), 60000);
    child.on('error', (e) => { clearTimeout(timer); fail(e); });
    child.on('exit', (code) => { clearTimeout(timer); fail(new Error('Firefox ended (' + code + '): ' + said)); });
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (s) => {
      if (listening) return;
      said += s;
      const m = /WebDriver BiDi listening on (ws:\/\/\S+)/.exec(said);
      if (!m) return;
      listening = true;
      clearTimeout(timer);
      done({ child, url: m[1] });
    });
  });
}

// A value the page gave back through JSON, so that `evaluate` answers as in Chromium.
function unpack(result, what) {
  if (result.type === 'exception') {
    const d = result.exceptionDetails || {};
    throw new Error(what + ': ' + (d.text || 'the page threw'));
  }
  const r = result.result;
  if (!r || r.type !== 'string') return undefined;
  const box = JSON.parse(r.value);
  return box.v;
}

class Mouse {
  constructor(page) { this.page = page; this.x = 0; this.y = 0; }
  async move(x, y) {
    this.x = x; this.y = y;
    await this.page.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', x: Math.round(x), y: Math.round(y) }] }]);
  }
  async click(x, y, options = {}) {
    const button = Buttons[options.button || 'left'];
    this.x = x; this.y = y;
    await this.page.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', x: Math.round(x), y: Math.round(y) }, { type: 'pointerDown', button }, { type: 'pointerUp', button }] }]);
  }
  // A turn of the wheel where the pointer is.
  async wheel(deltaX, deltaY) {
    await this.page.actions([{ type: 'wheel', id: 'wheel', actions: [{ type: 'scroll', x: Math.round(this.x), y: Math.round(this.y), deltaX, deltaY }] }]);
  }
}

class Keyboard {
  constructor(page) { this.page = page; }
  // 'Escape', 'Shift+Tab', 'Control+KeyA': the modifiers down, the key down and up, then the
  // modifiers up in the other order.
  async press(chord) {
    const values = chord.split('+').map(keyValue);
    const actions = [...values.map((value) => ({ type: 'keyDown', value })), ...values.reverse().map((value) => ({ type: 'keyUp', value }))];
    await this.page.actions([{ type: 'key', id: 'keyboard', actions }]);
  }
  // Each character of `text` as a key of its own, as a person's keyboard gives it.
  async type(text) {
    const actions = [];
    for (const ch of text) actions.push({ type: 'keyDown', value: ch }, { type: 'keyUp', value: ch });
    await this.page.actions([{ type: 'key', id: 'keyboard', actions }]);
  }
}

class Download {
  constructor(name, path) { this.name = name; this.file = path; }
  suggestedFilename() { return this.name; }
  async path() { return this.file; }
}

class FirefoxPage extends EventEmitter {
  constructor(bidi, context, folder) {
    super();
    this.bidi = bidi;
    this.context = context;
    this.folder = folder;
    this.mouse = new Mouse(this);
    this.keyboard = new Keyboard(this);
    this.fileCount = 0;
    bidi.on('log.entryAdded', (e) => {
      // Firefox tells its policy's refusals as script errors; Chromium, like a person's console,
      // as messages. Only what the page's script threw counts as a page error.
      const refusal = !e.stackTrace && /^Content-Security-Policy:/.test(e.text || '');
      if (e.type === 'javascript' && !refusal) this.emit('pageerror', { message: e.text });
      else this.emit('console', { text: () => e.text });
    });
    bidi.on('network.responseCompleted', (e) => {
      const headers = {};
      for (const h of e.response.headers || []) headers[h.name.toLowerCase()] = h.value && h.value.value;
      this.emit('response', { url: () => e.response.url || e.request.url, status: () => e.response.status, headers: () => headers });
    });
    const names = new Map();
    bidi.on('browsingContext.downloadWillBegin', (e) => names.set(e.navigation, e.suggestedFilename));
    bidi.on('browsingContext.downloadEnd', (e) => {
      if (e.status === 'complete') this.emit('download', new Download(names.get(e.navigation) || '', e.filepath));
    });
  }

  // The limit of the waits that name none, as the other browser's driver has it.
  setDefaultTimeout(ms) { this.defaultTimeout = ms; }

  actions(actions) { return this.bidi.send('input.performActions', { context: this.context, actions }); }

  goto(url) { return this.bidi.send('browsingContext.navigate', { context: this.context, url, wait: 'complete' }); }

  setViewportSize(viewport) { return this.bidi.send('browsingContext.setViewport', { context: this.context, viewport }); }

  // `fn` runs in the page with `arg`, both through JSON; the page's policy allows no eval, so the
  // call's source is put together here.
  async evaluate(fn, arg) {
    const source = `async (json) => { const v = await (${fn})(JSON.parse(json)); return JSON.stringify({ v }); }`;
    const r = await this.bidi.send('script.callFunction', {
      functionDeclaration: source, arguments: [{ type: 'string', value: JSON.stringify(arg === undefined ? null : arg) }],
      target: { context: this.context }, awaitPromise: true, resultOwnership: 'none',
    });
    return unpack(r, String(fn).slice(0, 80));
  }

  async $$eval(selector, fn, arg) {
    const source = `(a) => (${fn})([...document.querySelectorAll(a.selector)], a.arg)`;
    const r = await this.bidi.send('script.callFunction', {
      functionDeclaration: `async (json) => { const a = JSON.parse(json); const v = await (${source})(a); return JSON.stringify({ v }); }`,
      arguments: [{ type: 'string', value: JSON.stringify({ selector, arg: arg === undefined ? null : arg }) }],
      target: { context: this.context }, awaitPromise: true, resultOwnership: 'none',
    });
    return unpack(r, selector);
  }

  // Waits until an element matches `selector` and is shown (and enabled, `usable`), or only
  // until one matches (state 'attached').
  async waitForSelector(selector, options = {}) {
    const end = Date.now() + (options.timeout || this.defaultTimeout || 30000);
    for (;;) {
      const ok = await this.evaluate((a) => {
        const e = document.querySelector(a.selector);
        if (!e || a.attached) return !!e;
        const r = e.getBoundingClientRect(), s = getComputedStyle(e);
        return r.width > 0 && r.height > 0 && s.visibility !== 'hidden' && !(a.usable && e.disabled);
      }, { selector, usable: !!options.usable, attached: options.state === 'attached' });
      if (ok) return;
      if (Date.now() > end) throw new Error('timed out waiting for ' + selector);
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  // A click with the mouse at the middle of the element, once it is shown and enabled.
  async click(selector, options = {}) {
    await this.waitForSelector(selector, { timeout: options.timeout, usable: true });
    const at = await this.evaluate((s) => {
      const e = document.querySelector(s);
      e.scrollIntoView({ block: 'center', inline: 'center' });
      const r = e.getBoundingClientRect();
      return [r.left + r.width / 2, r.top + r.height / 2];
    }, selector);
    await this.mouse.click(at[0], at[1], options);
  }

  async fill(selector, value) {
    await this.waitForSelector(selector, { usable: true });
    await this.evaluate((a) => {
      const e = document.querySelector(a.selector);
      e.focus();
      e.value = a.value;
      e.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: a.value }));
      e.dispatchEvent(new Event('change', { bubbles: true }));
    }, { selector, value });
  }

  async textContent(selector) {
    await this.waitForSelector(selector, { state: 'attached' });
    return this.evaluate((s) => document.querySelector(s).textContent, selector);
  }

  async inputValue(selector) {
    await this.waitForSelector(selector, { state: 'attached' });
    return this.evaluate((s) => document.querySelector(s).value, selector);
  }

  // The file given as its bytes is written to the driver's folder, then set on the input.
  async setInputFiles(selector, file) {
    const dir = join(this.folder, 'upload-' + ++this.fileCount);
    mkdirSync(dir, { recursive: true });
    const path = join(dir, file.name);
    writeFileSync(path, file.buffer);
    const r = await this.bidi.send('script.callFunction', {
      functionDeclaration: '(s) => document.querySelector(s)', arguments: [{ type: 'string', value: selector }],
      target: { context: this.context }, awaitPromise: false,
    });
    if (r.type !== 'success' || r.result.type !== 'node') throw new Error('no element ' + selector);
    await this.bidi.send('input.setFiles', { context: this.context, element: { sharedId: r.result.sharedId }, files: [path] });
  }

  addInitScript(fn) { return this.bidi.send('script.addPreloadScript', { functionDeclaration: String(fn) }); }

  async screenshot({ path }) {
    const r = await this.bidi.send('browsingContext.captureScreenshot', { context: this.context });
    writeFileSync(path, Buffer.from(r.data, 'base64'));
  }

  waitForEvent(name, options = {}) {
    return new Promise((done, fail) => {
      const limit = options.timeout || this.defaultTimeout || 30000;
      const timer = setTimeout(() => { this.off(name, got); fail(new Error('no ' + name + ' in ' + limit + ' ms')); }, limit);
      const got = (e) => { clearTimeout(timer); done(e); };
      this.once(name, got);
    });
  }
}

// A headless Firefox with one tab of `viewport`'s size, and the browser's close.
export async function launchFirefox({ viewport, locale }) {
  const profile = mkdtempSync(join(tmpdir(), 'page-firefox-'));
  const folder = join(profile, 'files');
  mkdirSync(folder);
  const prefs = { ...Prefs, 'browser.download.dir': folder, ...(locale ? { 'intl.accept_languages': locale } : {}) };
  writeFileSync(join(profile, 'user.js'), Object.entries(prefs).map(([k, v]) => `user_pref(${JSON.stringify(k)}, ${JSON.stringify(v)});\n`).join(''));
  const { child, url } = await start(profile);
  const ended = new Promise((done) => child.on('exit', done));
  const socket = new WebSocket(url + '/session');
  await new Promise((done, fail) => { socket.once('open', done); socket.once('error', fail); });
  const bidi = new Bidi(socket);
  await bidi.send('session.new', { capabilities: { alwaysMatch: { acceptInsecureCerts: true } } });
  const tree = await bidi.send('browsingContext.getTree', {});
  const context = tree.contexts[0].context;
  await bidi.send('browsingContext.setViewport', { context, viewport });
  await bidi.send('session.subscribe', { events: ['log.entryAdded', 'network.responseCompleted', 'browsingContext.downloadWillBegin', 'browsingContext.downloadEnd'] });
  await bidi.send('browser.setDownloadBehavior', { downloadBehavior: { type: 'allowed', destinationFolder: folder } }).catch(() => {});
  const page = new FirefoxPage(bidi, context, folder);
  const browser = {
    async close() {
      await Promise.race([bidi.send('browser.close', {}).catch(() => {}), new Promise((r) => setTimeout(r, 5000))]);
      child.stdin.end();
      await Promise.race([ended, new Promise((r) => setTimeout(r, 10000))]);
      socket.terminate();
    },
  };
  return { browser, page };
}
