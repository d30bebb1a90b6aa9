-- Friend invites: a PC of an account makes one and shows its join code; a friend's browser
-- without an account joins with that code and passes its connection offer, the PC its
-- decision and answer. The PC's invite code and the friend's token are kept only as SHA-256
-- (hex). `version` rises with every change the sides wait on.
CREATE TABLE friend_invites (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  device_id TEXT NOT NULL,
  device_name TEXT NOT NULL DEFAULT '',
  kind TEXT NOT NULL DEFAULT '',
  code_hash TEXT NOT NULL,
  join_code TEXT NOT NULL,
  guest_token_hash TEXT,
  sender_name TEXT NOT NULL DEFAULT '',
  offer TEXT,
  decision TEXT,
  answer TEXT,
  ended BIGINT NOT NULL DEFAULT 0,
  reason TEXT NOT NULL DEFAULT '',
  version BIGINT NOT NULL DEFAULT 1,
  created_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL
);
CREATE INDEX friend_invites_join ON friend_invites (join_code);

-- Browser sessions of an account's browser with one of its PCs: the PC checks an offer
-- against them. The browser's client key is kept only as SHA-256 (hex).
CREATE TABLE web_sessions (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  device_id TEXT NOT NULL,
  origin_hash TEXT NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  mode TEXT NOT NULL,
  quick BIGINT NOT NULL DEFAULT 0,
  restricted BIGINT NOT NULL DEFAULT 0,
  ended BIGINT NOT NULL DEFAULT 0,
  reason TEXT NOT NULL DEFAULT '',
  created_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL
);
CREATE INDEX web_sessions_by_device ON web_sessions (account_id, device_id);

-- One save per account and play game: its JSON text, the sequence the writing device gave it
-- and the revision the service gave it (rising by one per accepted save).
CREATE TABLE play_saves (
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  game TEXT NOT NULL,
  save TEXT NOT NULL,
  seq BIGINT NOT NULL,
  rev BIGINT NOT NULL,
  device_id TEXT NOT NULL DEFAULT '',
  updated_at BIGINT NOT NULL,
  PRIMARY KEY (account_id, game)
);

-- Minutes of play earned on the web that no device took yet.
CREATE TABLE web_minutes (
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  game TEXT NOT NULL,
  minutes BIGINT NOT NULL,
  PRIMARY KEY (account_id, game)
);

-- A device of an account watching the screen another device of the same account shares.
CREATE TABLE share_sessions (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  target_device TEXT NOT NULL,
  viewer_device TEXT NOT NULL,
  ended BIGINT NOT NULL DEFAULT 0,
  reason TEXT NOT NULL DEFAULT '',
  created_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL
);
CREATE INDEX share_sessions_by_target ON share_sessions (account_id, target_device);

-- Rate-limit windows shared by every instance on one database: calls per key in the minute
-- that started at `started` (Unix ms).
CREATE TABLE rate_windows (
  key TEXT PRIMARY KEY,
  started BIGINT NOT NULL,
  n BIGINT NOT NULL
);
