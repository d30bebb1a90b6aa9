// The voice page of play sessions, hidden on this PC. It holds one audio link per participant:
// the participant's browser offers it, this page answers. Each participant's voice is played
// here and passed on to the other participants; each link sends this PC's microphone while
// voice is on here, mixed with the other participants' voices, and sends nothing when there is
// nothing to send.
//
// The program calls window.voice.command({do, ...}): "offer" (participant, offer, iceServers:
// the STUN servers), "close" (participant), "voice" (on), "figures". The page posts JSON texts
// to the program's "host" object: {kind: "ready"}, {participant, kind: "reply", reply},
// {participant, kind: "link", state}, {kind: "local", on} and {kind: "figures", links}.
import {audioFigures, gathered} from './voice_links.js';

const outbox = [];
let sink = null;
const post = (message) => {
  const text = JSON.stringify(message);
  if (sink) sink(text); else outbox.push(text);
};
if (window.qt && window.qt.webChannelTransport && window.QWebChannel) {
  new window.QWebChannel(window.qt.webChannelTransport, (channel) => {
    const host = channel.objects.host;
    sink = (text) => host.post(text);
    while (outbox.length) sink(outbox.shift());
  });
}

const TalkCheckMs = 1000;
const links = new Map();  // participant -> {pc, mix, sender, source, player, heardBytes, talking}
let context = null;
let voiceOn = false;
let mic = null;       // {stream, source} while voice is on here and the microphone is open
let opening = null;   // the microphone being opened

const audio = () => {
  if (!context) context = new AudioContext();
  if (context.state === 'suspended') context.resume().catch(() => {});
  return context;
};
const quietly = (fn) => { try { fn(); } catch (e) { /* already apart */ } };

// A link sends its mix while there is something in it: the microphone, or the voice of
// another participant who talks (whose sound reached this page within the last check).
function feed(link) {
  if (!link.sender) return;
  const others = [...links.values()].some((o) => o !== link && o.source && o.talking);
  const track = mic || others ? link.mix.stream.getAudioTracks()[0] : null;
  if (link.sender.track !== track) link.sender.replaceTrack(track).catch(() => {});
}
const feedAll = () => links.forEach(feed);

function openMic() {
  if (mic || opening) return;
  opening = navigator.mediaDevices.getUserMedia({
    audio: {echoCancellation: true, noiseSuppression: true, autoGainControl: true},
    video: false,
  }).then((stream) => {
    if (!voiceOn) {
      stream.getTracks().forEach((t) => t.stop());
      return;
    }
    const source = audio().createMediaStreamSource(stream);
    mic = {stream, source};
    links.forEach((l) => source.connect(l.mix));
    feedAll();
  }).catch(() => {
    // No microphone, or none allowed: voice is off here.
    voiceOn = false;
    post({kind: 'local', on: false});
  }).finally(() => { opening = null; });
}

function closeMic() {
  if (!mic) return;
  quietly(() => mic.source.disconnect());
  mic.stream.getTracks().forEach((t) => t.stop());
  mic = null;
  feedAll();
}

// A participant's voice: played here (the element also keeps the engine decoding the stream
// for the mixes) and passed on to everybody else.
function heard(link, stream) {
  link.player = new Audio();
  link.player.srcObject = stream;
  link.player.play().catch(() => {});
  link.source = audio().createMediaStreamSource(stream);
  links.forEach((o) => { if (o !== link) link.source.connect(o.mix); });
  feedAll();
}

// The program's STUN servers, and nothing else.
const stunServers = (list) => (Array.isArray(list) ? list : [])
  .filter((s) => s && typeof s.urls === 'string' && /^stuns?:/.test(s.urls))
  .map((s) => ({urls: s.urls}));

async function offer(n, sdp, iceServers) {
  close(n);  // a new offer replaces the participant's link
  const link = {pc: new RTCPeerConnection({iceServers: stunServers(iceServers)}), mix: audio().createMediaStreamDestination(),
                sender: null, source: null, player: null, heardBytes: 0, talking: false};
  const current = () => links.get(n) === link;
  links.set(n, link);
  if (mic) mic.source.connect(link.mix);
  links.forEach((o) => { if (o !== link && o.source) o.source.connect(link.mix); });
  const pc = link.pc;
  pc.ontrack = (e) => {
    if (current() && e.track.kind === 'audio' && !link.source) heard(link, e.streams[0] || new MediaStream([e.track]));
  };
  pc.onconnectionstatechange = () => {
    if (current()) post({participant: n, kind: 'link', state: pc.connectionState});
  };
  try {
    await pc.setRemoteDescription({type: 'offer', sdp});
    const t = pc.getTransceivers().find((x) => x.receiver.track && x.receiver.track.kind === 'audio');
    if (!t) throw new Error('the offer carries no sound');
    t.direction = 'sendrecv';
    link.sender = t.sender;
    feed(link);
    await pc.setLocalDescription(await pc.createAnswer());
    await gathered(pc);
    if (current()) post({participant: n, kind: 'reply', reply: pc.localDescription.sdp});
  } catch (e) {
    if (!current()) return;
    close(n);
    post({participant: n, kind: 'link', state: 'failed'});
  }
}

function close(n) {
  const link = links.get(n);
  if (!link) return;
  links.delete(n);
  if (link.source) quietly(() => link.source.disconnect());
  if (mic) quietly(() => mic.source.disconnect(link.mix));
  links.forEach((o) => { if (o.source) quietly(() => o.source.disconnect(link.mix)); });
  if (link.player) link.player.srcObject = null;
  link.pc.close();
  feedAll();
}

// Who talks: the participants whose sound grew since the last check.
async function checkTalking() {
  let changed = false;
  for (const link of [...links.values()]) {
    const bytes = (await audioFigures(link.pc)).in;
    const talking = bytes > link.heardBytes;
    link.heardBytes = bytes;
    if (talking !== link.talking) {
      link.talking = talking;
      changed = true;
    }
  }
  if (changed) feedAll();
}
setInterval(() => { if (links.size > 1) checkTalking().catch(() => {}); }, TalkCheckMs);

async function figures() {
  const out = {};
  for (const [n, link] of links) out[n] = await audioFigures(link.pc);
  post({kind: 'figures', links: out});
}

window.voice = {
  command(c) {
    if (!c || typeof c !== 'object') return;
    const n = Number.isInteger(c.participant) && c.participant >= 0 ? c.participant : -1;
    if (c.do === 'offer' && n >= 0 && typeof c.offer === 'string') {
      offer(n, c.offer, c.iceServers);
    } else if (c.do === 'close' && n >= 0) {
      close(n);
    } else if (c.do === 'voice') {
      voiceOn = c.on === true;
      if (voiceOn) openMic(); else closeMic();
    } else if (c.do === 'figures') {
      figures();
    }
  },
};
post({kind: 'ready'});
