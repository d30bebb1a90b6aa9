// What the account's pages share of reaching a PC: the account's tokens in this tab with the
// service's calls under its bearer, and the browser session with one PC (the offer goes through
// the service, which leaves it for the PC; the PC's answer comes back the same way; the data
// channel then carries the session), its watch at the service and its end. The desk and the
// terminal page each hold one session.
import { t } from './texts.js';
import { gathered } from './voice_links.js';
import * as Wire from './wire_names.js';

const Store = 'pylonar.tokens';

class ApiError extends Error {
  constructor(status, code) { super(code || String(status)); this.status = status; this.code = code; }
}

class LinkError extends Error {
  constructor(reason) { super(reason); this.reason = reason; }
}

// The tokens of the account signed in in this tab; `signedOut()` runs when the service no
// longer takes them.
class Account {
  constructor(signedOut) {
    this.signedOut = signedOut;
    try { this.tokens = JSON.parse(sessionStorage.getItem(Store) || 'null'); } catch (e) { this.tokens = null; }
  }

  keep(tokens) {
    this.tokens = tokens;
    if (tokens) sessionStorage.setItem(Store, JSON.stringify(tokens)); else sessionStorage.removeItem(Store);
  }

  async refresh() {
    if (!this.tokens || !this.tokens.refreshToken) return false;
    const r = await fetch('identity/v1/token', {
      method: 'POST', cache: 'no-store', headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: 'grant_type=refresh_token&refresh_token=' + encodeURIComponent(this.tokens.refreshToken),
    });
    if (!r.ok) return false;
    const a = await r.json();
    this.keep(Object.assign({}, this.tokens, { idToken: a.id_token }));
    return true;
  }

  // One call of the service with the account's bearer; a token that ran out is renewed once.
  async api(method, path, body, again) {
    const headers = { Authorization: 'Bearer ' + (this.tokens ? this.tokens.idToken : '') };
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    const r = await fetch(path, { method, cache: 'no-store', headers, body: body === undefined ? undefined : JSON.stringify(body) });
    if (r.status === 401 && !again && (await this.refresh())) return this.api(method, path, body, true);
    let answer = {};
    try { answer = await r.json(); } catch (e) { answer = {}; }
    if (!r.ok) {
      if (r.status === 401 && this.signedOut) this.signedOut();
      throw new ApiError(r.status, answer.error || answer.code);
    }
    return answer;
  }
}

// Opens a browser session of `mode` ('pc' the desk, 'ssh' the terminal) with `pc` for
// `owner`, which has: api(method, path, body), on.status(text), ended, end(reason) and
// message(bytes). On the way it gets origin, session, base (the session's path at the
// service), peer and ch (the data channel, open once this resolves unless the owner ended).
async function open(owner, pc, mode) {
  owner.on.status(t('link.opening'));
  const opened = await owner.api('POST', 'web/sessions', { device: pc.id, mode, name: browserName() });
  owner.origin = opened.origin;
  owner.session = opened.session;
  const base = 'web/sessions/' + encodeURIComponent(owner.origin) + '/' + encodeURIComponent(owner.session);
  owner.base = base;
  let servers = [];
  try {
    const relay = await owner.api('POST', 'relay/ice', { bytes: 0 });
    if (Array.isArray(relay.iceServers)) servers = relay.iceServers;
  } catch (e) { servers = []; }
  const peer = new RTCPeerConnection({ iceServers: servers });
  owner.peer = peer;
  const ch = peer.createDataChannel('browser');
  ch.binaryType = 'arraybuffer';
  owner.ch = ch;
  ch.onmessage = (e) => owner.message(new Uint8Array(e.data));
  ch.onclose = () => owner.end('link-lost');
  await peer.setLocalDescription(await peer.createOffer());
  await gathered(peer);
  owner.on.status(pc.name ? t('link.asking', pc.name) : t('link.asking.pc'));
  await owner.api('POST', base + '/offer', { sdp: peer.localDescription.sdp, relay: servers.length > 0 });
  const started = Date.now();
  let answer = null;
  while (!answer && !owner.ended) {
    const a = await owner.api('GET', base + '/answer?wait=20000');
    if (a.waiting) {
      if (Date.now() - started > 60000) throw new LinkError('no-answer');
      continue;
    }
    if (!a.answer) throw new LinkError(a.reason || 'refused');
    answer = a.answer;
  }
  if (owner.ended) return;
  await peer.setRemoteDescription({ type: 'answer', sdp: answer });
  owner.on.status(t('common.connecting'));
  await waitFor(() => ch.readyState === 'open' || owner.ended, 30000, 'no-channel');
}

// Whether the session still counts at the service (the PC may have left the account); the
// owner ends with the reason when it does not. Run every second.
async function watch(owner) {
  try {
    const st = await owner.api('GET', owner.base + '/state');
    if (!st.live && !owner.ended) owner.end(st.reason || 'ended');
  } catch (e) {
    if (e.status === 404 || e.status === 401) owner.end('device-removed');
  }
}

// The person ends it: the PC hears the bye on the link and the service hears the end.
async function close(owner) {
  if (owner.ended) return;
  if (owner.ch && owner.ch.readyState === 'open') owner.ch.send(new TextEncoder().encode(JSON.stringify({ type: Wire.Bye })));
  const base = owner.base;
  owner.end('owner-ended');
  if (base) { try { await owner.api('POST', base + '/end', { reason: 'remote-ended' }); } catch (e) { /* ended anyway */ } }
}

function waitFor(test, ms, reason) {
  return new Promise((done, fail) => {
    if (test()) return done();
    const at = Date.now();
    const timer = setInterval(() => {
      if (test()) { clearInterval(timer); done(); } else if (Date.now() - at > ms) { clearInterval(timer); fail(new LinkError(reason)); }
    }, 20);
  });
}

// How the PC names this browser to its person.
function browserName() {
  const ua = navigator.userAgent;
  const kind = /Firefox\//.test(ua) ? 'Firefox' : /Chrom(e|ium)\//.test(ua) ? 'Chromium' : 'Browser';
  return kind + ' on ' + (navigator.platform || 'the web');
}

// What the PC or the service said of a session it refused or ended, in words; `own` holds a
// page's own words for some of the reasons.
function reasonText(reason, own = {}) {
  const words = {
    'switched-off': t('app.reason.switched-off'),
    'not-allowed': t('app.reason.not-allowed'),
    'check-failed': t('app.reason.check-failed'),
    'bad-offer': t('app.reason.bad-offer'),
    'no-answer': t('app.reason.no-answer'),
    'no-channel': t('app.reason.no-channel'),
    'no-device': t('app.reason.no-device'),
    'device-removed': t('app.reason.device-removed'),
    'pc-ended': t('app.reason.pc-ended'),
    'host-ended': t('app.reason.pc-ended'),
    'owner-ended': t('app.reason.owner-ended'),
    'remote-ended': t('app.reason.remote-ended'),
    'replaced': t('app.reason.replaced'),
    'signed-out': t('app.reason.signed-out'),
    'link-lost': t('app.reason.link-lost'),
    'expired': t('app.reason.expired'),
    'limit': t('app.reason.limit'),
  };
  return own[reason] || words[reason] || t('app.reason.other', reason);
}

export { Account, ApiError, LinkError, open, watch, close, waitFor, reasonText };
