// The voice part of a participant's page in a play session: one audio link to the voice page
// of the PC that hosts the game, signalled over the session's channel with "voice" messages.
//
// const voice = new FriendVoice(send, onChange); where send(message) writes a JSON object on
// the session's channel. Hand every message of type "voice" to voice.handle(message); the
// switch calls voice.setOn(on). onChange({on, hostOn, others}) follows this page's switch, the
// host's voice and which other participants said they talk.
//
// The link is made when this page turns its voice on or when the session asks it to connect;
// the microphone is opened only while the voice is on and sends nothing otherwise.
import {audioFigures, gathered} from './voice_links.js';
import * as Wire from './wire_names.js';

export const VoiceType = Wire.Voice;

export class FriendVoice {
  constructor(send, onChange = () => {}) {
    this.send = send;
    this.onChange = onChange;
    this.on = false;
    this.hostOn = false;
    this.others = 0;  // other participants who said their voice is on
    this.pc = null;
    this.sender = null;
    this.mic = null;
    this.player = null;
  }

  changed() { this.onChange({on: this.on, hostOn: this.hostOn, others: this.others}); }

  // This page's own switch.
  async setOn(on) {
    on = on === true;
    if (on === this.on) return;
    this.on = on;
    this.send({type: VoiceType, on});
    this.changed();
    if (on) {
      await this.openMic();
      await this.connect();
    } else {
      this.closeMic();
    }
  }

  // A voice message of the session; true when it was one.
  handle(m) {
    if (!m || m.type !== VoiceType) return false;
    if (typeof m.reply === 'string' && this.pc && this.pc.signalingState === 'have-local-offer') {
      this.pc.setRemoteDescription({type: 'answer', sdp: m.reply}).catch(() => this.drop());
    }
    if (m.connect === true) this.connect();
    if (typeof m.on === 'boolean') {
      if (m.other === true) this.others = Math.max(0, this.others + (m.on ? 1 : -1));
      else this.hostOn = m.on;
      this.changed();
    }
    return true;
  }

  async openMic() {
    if (this.mic) return;
    try {
      this.mic = await navigator.mediaDevices.getUserMedia({audio: {echoCancellation: true, noiseSuppression: true}, video: false});
    } catch (e) {
      this.mic = null;
      this.on = false;
      this.send({type: VoiceType, on: false});
      this.changed();
      return;
    }
    if (!this.on) return this.closeMic();
    if (this.sender) await this.sender.replaceTrack(this.mic.getAudioTracks()[0]).catch(() => {});
  }

  closeMic() {
    if (this.sender) this.sender.replaceTrack(null).catch(() => {});
    if (this.mic) this.mic.getTracks().forEach((t) => t.stop());
    this.mic = null;
  }

  // Makes the link when there is none (or the last one ended) and sends its offer.
  async connect() {
    if (this.pc && !['failed', 'closed', 'disconnected'].includes(this.pc.connectionState)) return;
    this.drop();
    const pc = new RTCPeerConnection({iceServers: []});
    this.pc = pc;
    const t = pc.addTransceiver('audio', {direction: 'sendrecv'});
    this.sender = t.sender;
    if (this.mic) await t.sender.replaceTrack(this.mic.getAudioTracks()[0]).catch(() => {});
    pc.ontrack = (e) => {
      if (this.pc !== pc) return;
      this.player = new Audio();
      this.player.srcObject = e.streams[0] || new MediaStream([e.track]);
      this.player.play().catch(() => {});
    };
    pc.onconnectionstatechange = () => {
      if (this.pc === pc && ['failed', 'closed'].includes(pc.connectionState)) this.drop();
    };
    await pc.setLocalDescription(await pc.createOffer());
    await gathered(pc);
    if (this.pc === pc) this.send({type: VoiceType, offer: pc.localDescription.sdp});
  }

  drop() {
    if (!this.pc) return;
    this.pc.close();
    this.pc = null;
    this.sender = null;
    if (this.player) this.player.srcObject = null;
    this.player = null;
  }

  // The audio bytes this page's link has received and sent, and its state.
  async figures() {
    if (!this.pc) return {in: 0, out: 0, energy: 0, state: 'none'};
    return Object.assign(await audioFigures(this.pc), {state: this.pc.connectionState});
  }
}
