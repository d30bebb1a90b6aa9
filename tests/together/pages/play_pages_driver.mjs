// Drives three browsers on one session of the PC, for the page tests: the owner signs in at My
// PCs, opens the PC, switches game mode on and invites a friend from the desk; the first friend
// opens the invite's link on the join page and the owner lets them in from the desk; the second
// friend comes with the code of an invite the PC's own window made. Each compares its picture
// with the PC's screen, the friends press their keys and pads, the owner sends the first friend
// away from the desk, and the second plays on while the screen changes. What only the PC's side
// can tell or do, each browser asks the test at CONTROL/<who>/<step>. It prints its findings as
// one JSON line at the end: `owner`, `jun` and `mia`, each with what that browser saw. With
// `refused` last, the owner alone asks for game mode and an invite where the PC refuses both;
// with `removed`, the owner and the first friend play until the account is removed at the
// service, and both pages say how the game ended; with `silent`, the owner's page stops dead
// while its link stays up; with `window`, no owner's browser: one friend comes with the link of
// an invite the PC's play-together window made and plays on the PC alone; `window-video-first`
// does so with a page that opens its video channel before its own, as the page once did; with
// `taken`, the owner and the first friend play until a second browser of the owner opens the PC;
// with `window-over-desk`, the owner is on the desk with nobody else and the PC's window invites
// the first friend, who joins the owner's session.
// Usage: node play_pages_driver.mjs URL CONTROL SHOTS EMAIL PASSWORD [refused | removed | silent | window | window-video-first | taken | window-over-desk]
import { openPage } from './page_driver.mjs';

const [url, control, shots, email, password, mode] = process.argv.slice(2);
const owner = await openPage({ control: control + '/owner', shots, isPage: (u) => u.endsWith('/app') });
const joinAt = new URL('join', url).href;
const friendPage = async (who) => {
  const p = await openPage({ control: control + '/' + who, shots, isPage: (u) => u.includes('/join?') });
  await p.addTestPad();
  // The video channel made before the page's own one, and handed to the page when it asks.
  if (mode === 'window-video-first') {
    await p.page.addInitScript(() => {
      const make = RTCPeerConnection.prototype.createDataChannel;
      RTCPeerConnection.prototype.createDataChannel = function (label, options) {
        if (label === 'friend' && !this.videoFirst) this.videoFirst = make.call(this, 'video', { ordered: false, maxRetransmits: 0 });
        if (label === 'video' && this.videoFirst) return this.videoFirst;
        return make.call(this, label, options);
      };
    });
  }
  return p;
};
const refused = mode === 'refused', removed = mode === 'removed', silent = mode === 'silent', taken = mode === 'taken';
const overDesk = mode === 'window-over-desk';
const alone = mode === 'window' || mode === 'window-video-first';
const jun = refused || silent || alone ? null : await friendPage('jun');
const mia = refused || removed || silent || taken || overDesk ? null : await friendPage('mia');

const pictures = (b) => b.pictures();

// The picture against the PC's screen as it is now; a later picture may be sharper.
const compare = (b) => b.compare();

// A friend's page joins with the code of `link` and waits until its owner may let it in.
async function join(b, link, name) {
  await b.page.goto(link);
  b.seen.code = await b.page.inputValue('#code');
  await b.page.fill('#name', name);
  await b.page.click('#join-go');
  await b.until(() => /to let you in/.test(document.querySelector('#wait-text').textContent), null, 20000);
}

// The friend presses its key and its pad's `button` (a bit of the pad's mask, the standard
// layout's `index`): the keys the PC got by then (`keys` before), and the pad set the button
// went down and up on.
async function play(b, keys, button, index) {
  await b.page.focus('#stage');
  await b.page.keyboard.press('KeyW');
  const got = { keys: (await b.ask('keys', { count: keys + 1 })).keys };
  const press = (down) => b.page.evaluate(([i, d]) => {
    window.testPad.buttons[i] = { pressed: d, touched: d, value: d ? 1 : 0 };
    window.testPad.timestamp = performance.now();
  }, [index, down]);
  await press(true);
  got.padDown = (await b.ask('pad', { button, down: true })).set;
  await press(false);
  got.padUp = (await b.ask('pad', { button, down: false, set: got.padDown })).set;
  return got;
}

// The owner: My PCs with the mark, and the PC's picture on the desk.
async function openDesk() {
  await owner.signIn(url, email, password);
  await owner.until((list) => [...document.querySelectorAll(list)].every((i) => i.complete), '.brand .mark, .pc .pc-icon', 5000);
  owner.seen.markShown = await owner.page.evaluate((list) => [...document.querySelectorAll(list)].map((i) => i.naturalWidth > 0), '.brand .mark, .pc .pc-icon');
  await owner.shot('play-my-pcs');
  await owner.page.click('.pc.online .open');
  await owner.firstPicture(30000);
  owner.seen.pictureDb = await compare(owner);
}

// Game mode refused: the switch goes off again with the PC's reason, and an invite is refused.
async function refusedDesk() {
  // A click, not a check: the switch is to go off again once the PC's answer comes, which a
  // check that reads the state right after its click would take for a click that missed.
  await owner.page.click('#desk-game');
  await owner.until(() => !document.querySelector('#game-note').hidden, null, 20000);
  owner.seen.gameNote = await owner.page.textContent('#game-note');
  owner.seen.gameChecked = await owner.page.isChecked('#desk-game');
  await owner.page.click('#desk-friends');
  await owner.page.click('.invite-button');
  await owner.until(() => document.querySelector('.invite-status').textContent.length > 0, null, 20000);
  owner.seen.inviteStatus = await owner.page.textContent('.invite-status');
  owner.seen.inviteAgain = await owner.page.textContent('.invite-button');
  await owner.shot('play-owner-refused');
}

// Game mode on the desk, and the first friend with the link of the desk's invite, let in there.
async function firstFriend() {
  await owner.page.check('#desk-game');
  const before = await pictures(owner);
  await owner.until((n) => /game mode/.test(document.querySelector('#figures').textContent) && Number(document.querySelector('#screen').dataset.pictures) > n + 5,
    before, 30000);
  owner.seen.gameNote = await owner.page.evaluate(() => (document.querySelector('#game-note').hidden ? '' : document.querySelector('#game-note').textContent));
  owner.seen.gameDb = await compare(owner);
  owner.note('game mode');

  // The owner invites from the desk; the first friend opens the link it shows.
  await owner.page.click('#desk-friends');
  await owner.page.click('.invite-button');
  await owner.until(() => document.querySelector('.invite-code').textContent.length > 0, null, 20000);
  owner.seen.code = await owner.page.textContent('.invite-code');
  owner.seen.link = await owner.page.getAttribute('.invite-link', 'href');
  await owner.shot('play-owner-invites');
  if (!owner.seen.link.startsWith(joinAt + '?code=')) throw new Error('the link leads elsewhere: ' + owner.seen.link);
  await join(jun, owner.seen.link, 'Jun');
  await owner.until(() => !document.querySelector('.invite-asking').hidden, null, 30000);
  owner.seen.asking = await owner.page.textContent('.invite-ask');
  await owner.shot('play-owner-friend-asks');
  await owner.page.click('.invite-let-in');
  await owner.until(() => /is playing/.test(document.querySelector('.invite-status').textContent), null, 30000);
  owner.seen.status = await owner.page.textContent('.invite-status');
  await jun.firstPicture(60000);
  jun.seen.pictureDb = await compare(jun);
  jun.note('playing');
}

// The account removed while the owner and a friend play: the PC ends the whole session, and
// each page says in words how it ended.
async function accountRemoved() {
  await firstFriend();
  await owner.ask('remove-account');
  for (const b of [owner, jun]) {
    await b.until(() => document.body.dataset.ended !== undefined || document.body.dataset.reason !== undefined, null, 20000);
    b.seen.ended = await b.page.evaluate(() => ({ reason: document.body.dataset.reason || document.body.dataset.ended,
      notice: document.querySelector('#notice-text').textContent }));
  }
  // The owner's page, its account gone, comes to the sign-in card, which says why and whose
  // form nothing covers.
  await owner.until(() => document.body.dataset.view === 'signin' && !document.querySelector('#signin-note').hidden, null, 20000);
  owner.seen.signIn = await owner.page.evaluate(() => {
    const free = (id) => {
      const box = document.getElementById(id).getBoundingClientRect();
      return document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2) === document.getElementById(id);
    };
    return { note: document.querySelector('#signin-note').textContent, noticeShown: !document.querySelector('#notice').hidden,
      emailFree: free('email'), passwordFree: free('password'), goFree: free('signin-go') };
  });
  await owner.shot('play-owner-account-removed');
  await jun.shot('play-jun-account-removed');
}

// A second browser of the owner opens the PC while the owner and a friend play: both pages say
// in words that another browser took the PC.
async function takenOver() {
  await firstFriend();
  const second = await openPage({ control: control + '/second', shots, isPage: (u) => u.endsWith('/app') });
  try {
    await second.signIn(url, email, password);
    await second.page.click('.pc.online .open');
    await second.firstPicture(30000);
    for (const b of [owner, jun]) {
      await b.until(() => document.body.dataset.ended !== undefined || document.body.dataset.reason !== undefined, null, 20000);
      b.seen.ended = await b.page.evaluate(() => ({ reason: document.body.dataset.reason || document.body.dataset.ended,
        notice: document.querySelector('#notice-text').textContent }));
    }
    await owner.shot('play-owner-taken');
    await jun.shot('play-jun-taken');
  } finally {
    await second.browser.close();
  }
}

// The owner's page runs no more script (as a tab that hung), its link still up: the PC, told
// that the page pings every second, takes its silence for its end.
async function silentDesk() {
  const frozen = owner.page.evaluate(() => { const end = Date.now() + 40000; while (Date.now() < end); }).catch(() => {});
  owner.seen.gone = (await owner.ask('session-gone')).gone;
  await frozen;
}

// Game mode, then the friends.
async function threeAtOnce() {
  await firstFriend();

  // The second friend with the link the PC's own invite shows, let in on the PC.
  const made = await mia.ask('invite');
  mia.seen.link = made.link;
  if (!made.link.startsWith(joinAt + '?code=')) throw new Error('the PC\'s link leads elsewhere: ' + made.link);
  await join(mia, made.link, 'Mia');
  await mia.ask('let-in');
  await mia.firstPicture(60000);
  mia.seen.pictureDb = await compare(mia);
  mia.note('playing');

  // Three at once: each sees the screen, each friend's key and pad reach the PC.
  owner.seen.threeDb = await compare(owner);
  jun.seen.played = await play(jun, 0, 0x1000, 0);
  mia.seen.played = await play(mia, 1, 0x2000, 1);
  const three = await owner.ask('rows', { count: 3 });
  owner.seen.rowsBefore = three.names;
  owner.seen.figuresBefore = three.figures;
  await owner.shot('play-owner-three');
  await jun.shot('play-jun-three');
  await mia.shot('play-mia-three');

  // The owner sends the first friend away from the desk: that page says so, the other plays on.
  await owner.page.click('.invite-remove');
  const sent = Date.now();
  await jun.until(() => document.body.dataset.reason !== undefined, null, 15000);
  jun.seen.endedMs = Date.now() - sent;
  jun.seen.reason = await jun.page.evaluate(() => document.body.dataset.reason);
  jun.seen.notice = await jun.page.textContent('#notice-text');
  owner.seen.rowsAfter = (await owner.ask('rows', { count: 2 })).names;
  // The desk hears of the friend's leaving from the PC, which may come after the friend's page
  // heard of it.
  await owner.until(() => !document.querySelector('.invite-button').hidden, null, 5000).catch(() => {});
  owner.seen.afterRemove = await owner.page.evaluate(() => ({
    status: document.querySelector('.invite-status').textContent,
    invite: !document.querySelector('.invite-button').hidden,
  }));
  await jun.shot('play-jun-removed');
  await owner.shot('play-owner-removed');
  const miaBefore = await pictures(mia);
  await mia.ask('mark');
  await mia.until((k) => Number(document.querySelector('#screen').dataset.pictures) > k, miaBefore, 15000);
  mia.seen.markedDb = await compare(mia);
  owner.seen.markedDb = await compare(owner);
  mia.seen.playsOn = await play(mia, 2, 0x4000, 2);
  mia.seen.stillPlaying = await mia.page.evaluate(() => document.body.dataset.reason === undefined);
  await mia.shot('play-mia-plays-on');
  // While the other friend plays, the desk's next invite is refused.
  await owner.page.click('.invite-button');
  await owner.until(() => !/out of the game/.test(document.querySelector('.invite-status').textContent)
    && document.querySelector('.invite-status').textContent.length > 0, null, 20000);
  owner.seen.inviteWhilePlaying = await owner.page.textContent('.invite-status');

  // The window's friend leaves: the desk says nothing of it (every status it shows from now on
  // is kept), and may invite again, its new invite's answer coming behind anything of the leave.
  await owner.page.evaluate(() => {
    window.statuses = [];
    new MutationObserver(() => window.statuses.push(document.querySelector('.invite-status').textContent))
      .observe(document.querySelector('.invite-status'), { childList: true, characterData: true, subtree: true });
  });
  await mia.page.click('#leave');
  owner.seen.rowsLast = (await owner.ask('rows', { count: 1 })).names;
  await owner.page.click('.invite-button');
  await owner.until(() => document.querySelector('.invite-code').textContent.length > 0, null, 20000);
  owner.seen.statusesAfterLeave = await owner.page.evaluate(() => window.statuses.filter((t) => t));
  await owner.shot('play-owner-invites-again');
}

// A friend invited from the PC's window, with no session running: let in on the PC, it sees the
// screen, the PC has its hello on the friend's own channel, and its key and pad reach the game.
async function windowFriend() {
  const made = await mia.ask('window-invite');
  mia.seen.link = made.link;
  await join(mia, made.link, 'Mia');
  await mia.ask('let-in');
  await mia.firstPicture(60000);
  mia.seen.pictureDb = await compare(mia);
  mia.seen.heard = await mia.ask('heard');
  mia.seen.played = await play(mia, (await mia.ask('keys', { count: 0 })).keys.length, 0x1000, 0);
  mia.seen.stillPlaying = await mia.page.evaluate(() => document.body.dataset.reason === undefined);
  await mia.shot('play-mia-window');
}

// The owner alone on the desk: what the PC's window says of an invite before game mode and in
// it, and the friend the window invites then, who joins the owner's session and sees its picture.
async function windowOverDesk() {
  owner.seen.blockBefore = (await owner.ask('block')).reason;
  await owner.page.check('#desk-game');
  const before = await pictures(owner);
  await owner.until((n) => /game mode/.test(document.querySelector('#figures').textContent) && Number(document.querySelector('#screen').dataset.pictures) > n + 5,
    before, 30000);
  owner.seen.blockInGame = (await owner.ask('block')).reason;
  const made = await jun.ask('window-invite');
  await join(jun, made.link, 'Jun');
  await jun.ask('let-in');
  await jun.firstPicture(60000);
  jun.seen.pictureDb = await compare(jun);
  owner.seen.rows = (await owner.ask('rows', { count: 2 })).names;
  await owner.shot('play-owner-window-friend');
  await jun.shot('play-jun-window-over-desk');
}

let failed = null;
try {
  if (alone) await windowFriend();
  else await openDesk();
  if (!alone) await (refused ? refusedDesk() : removed ? accountRemoved() : silent ? silentDesk() : taken ? takenOver() : overDesk ? windowOverDesk() : threeAtOnce());
} catch (e) {
  failed = String(e);
  for (const [b, name] of [[owner, 'owner'], [jun, 'jun'], [mia, 'mia']]) if (b) await b.shot('play-' + name + '-failed').catch(() => {});
}
for (const b of [owner, jun, mia]) if (b) await b.browser.close();
process.stdout.write(JSON.stringify({ owner: owner.seen, jun: jun ? jun.seen : {}, mia: mia ? mia.seen : {}, ...(failed ? { error: failed } : {}) }) + '\n');
