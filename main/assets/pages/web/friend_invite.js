// The invite control of the owner's page in a browser session: a button that asks the PC for a
// friend invite (the PC makes it at the cloud service), the join code and link the friend joins
// with, the friend who asks to join with the owner's answer, and the friend who plays.
//
// const invite = new InviteControl(root, send, {words, joinPage}); where send(message) writes a
// JSON object on the session's channel, words holds the page's texts (invite, stop, code, ask,
// letIn, decline, connecting, joined, remove, ended and one per error or reason word; {name}
// stands for the friend's name) and joinPage is the address a join code is appended to. Hand
// every message of the session to invite.handle(message): true when it was one of the invite's.
//
// The friend's name comes from the friend: it is only ever set as text.
import * as Wire from './wire_names.js';

export const InviteType = Wire.Invite;
export const FriendType = Wire.Friend;

// "K7Q2M9X4P" as "K7Q 2M9 X4P", as the PC's own window shows it.
export const grouped = code => (code.match(/.{1,3}/g) || []).join(' ');

export class InviteControl {
  constructor(root, send, {words = {}, joinPage = ''} = {}) {
    this.send = send;
    this.words = words;
    this.joinPage = joinPage;
    this.inviting = false;
    this.shownCode = '';
    this.friend = '';
    const doc = root.ownerDocument;
    const make = (tag, cls, parent = this.box) => {
      const e = doc.createElement(tag);
      e.className = cls;
      parent.appendChild(e);
      return e;
    };
    this.box = doc.createElement('section');
    this.box.className = 'friend-invite';
    root.appendChild(this.box);
    this.button = make('button', 'invite-button');
    this.button.type = 'button';
    this.button.addEventListener('click', () => this.toggle());
    this.codeRow = make('div', 'invite-code-row');
    this.codeLabel = make('span', 'invite-code-label', this.codeRow);
    this.code = make('strong', 'invite-code', this.codeRow);
    this.link = make('a', 'invite-link');
    this.link.target = '_blank';
    this.link.rel = 'noopener';
    this.status = make('p', 'invite-status');
    this.asking = make('div', 'invite-asking');
    this.askText = make('span', 'invite-ask', this.asking);
    this.letIn = make('button', 'invite-let-in', this.asking);
    this.decline = make('button', 'invite-decline', this.asking);
    this.letIn.type = this.decline.type = 'button';
    this.letIn.addEventListener('click', () => this.decide(true));
    this.decline.addEventListener('click', () => this.decide(false));
    this.remove = make('button', 'invite-remove');
    this.remove.type = 'button';
    this.remove.addEventListener('click', () => this.send({type: Wire.FriendRemove}));
    this.codeLabel.textContent = this.word('code');
    this.letIn.textContent = this.word('letIn');
    this.decline.textContent = this.word('decline');
    this.remove.textContent = this.word('remove');
    this.show({});
  }

  word(key, name = '') { return String(this.words[key] ?? key).replace('{name}', name); }

  // What the control shows: the code and link while an invite waits, the friend asking, the
  // friend playing.
  show({code = '', asking = '', status = '', playing = false}) {
    this.button.textContent = this.word(this.inviting ? 'stop' : 'invite');
    this.button.hidden = playing;
    this.codeRow.hidden = this.link.hidden = !code;
    this.code.textContent = grouped(code);
    this.link.textContent = code ? this.joinPage + code : '';
    this.link.href = code ? this.joinPage + encodeURIComponent(code) : '';
    this.asking.hidden = !asking;
    this.askText.textContent = asking ? this.word('ask', asking) : '';
    this.status.textContent = status;
    this.status.hidden = !status;
    this.remove.hidden = !playing;
  }

  toggle() {
    if (this.inviting) {
      this.inviting = false;
      this.send({type: InviteType, stop: true});
      this.show({});
    } else {
      this.inviting = true;
      this.send({type: InviteType});
      this.show({});
    }
  }

  decide(accept) {
    this.send({type: Wire.InviteDecision, accept});
    this.show({code: this.shownCode, status: accept ? this.word('connecting', this.friend) : ''});
  }

  handle(m) {
    if (!m || (m.type !== InviteType && m.type !== FriendType)) return false;
    const name = typeof m.name === 'string' ? m.name : '';
    if (m.type === InviteType) {
      if (m.state === 'ready' && typeof m.join === 'string') {
        this.shownCode = m.join;
        this.show({code: m.join});
      } else if (m.state === 'failed') {
        this.inviting = false;
        this.shownCode = '';
        this.show({status: this.word(typeof m.error === 'string' ? m.error : 'failed')});
      }
      return true;
    }
    if (m.state === 'asking') {
      this.friend = name;
      this.show({code: this.shownCode, asking: name});
    } else if (m.state === 'connecting') {
      this.show({status: this.word('connecting', name)});
    } else if (m.state === 'joined') {
      this.inviting = false;
      this.shownCode = '';
      this.show({status: this.word('joined', name), playing: true});
    } else if (m.state === 'ended') {
      this.inviting = false;
      this.shownCode = '';
      this.show({status: this.word(typeof m.reason === 'string' ? m.reason : 'ended', name)});
    }
    return true;
  }
}
