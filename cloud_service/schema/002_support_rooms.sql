-- Support rooms: one helped PC and one helper meet by a nine-digit code and pass their
-- connection offer and answer through the room. Each side holds a room token, kept only as
-- SHA-256 (hex). `version` rises with every change the sides wait on.
CREATE TABLE support_rooms (
  id TEXT PRIMARY KEY,
  code TEXT NOT NULL,
  host_token_hash TEXT,
  helper_token_hash TEXT,
  host_name TEXT NOT NULL DEFAULT '',
  helper_name TEXT NOT NULL DEFAULT '',
  helper_account TEXT,
  mode TEXT NOT NULL DEFAULT '',
  offer TEXT,
  answer TEXT,
  decision TEXT,
  ended BIGINT NOT NULL DEFAULT 0,
  reason TEXT NOT NULL DEFAULT '',
  version BIGINT NOT NULL DEFAULT 1,
  created_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL
);
CREATE INDEX support_rooms_code ON support_rooms (code);

-- Daily counts per key (rooms made by an address or account, codes tried in vain).
CREATE TABLE daily_counts (
  key TEXT NOT NULL,
  day TEXT NOT NULL,
  n BIGINT NOT NULL,
  PRIMARY KEY (key, day)
);
