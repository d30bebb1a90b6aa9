-- Accounts, sign-in sessions, devices, synced documents, notes and the account's small
-- records. Times are Unix milliseconds. Secrets are kept only as SHA-256 (hex) or, for
-- passwords, as Argon2id strings.
CREATE TABLE accounts (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  created_at BIGINT NOT NULL,
  tokens_after BIGINT NOT NULL DEFAULT 0
);

CREATE TABLE sessions (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  token_hash TEXT NOT NULL UNIQUE,
  device_id TEXT,
  created_at BIGINT NOT NULL,
  used_at BIGINT NOT NULL
);
CREATE INDEX sessions_by_device ON sessions (account_id, device_id);

CREATE TABLE custom_tokens (
  token_hash TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  expires_at BIGINT NOT NULL
);

CREATE TABLE pairings (
  code TEXT PRIMARY KEY,
  secret_hash TEXT NOT NULL,
  name TEXT NOT NULL,
  status TEXT NOT NULL,
  account_id TEXT REFERENCES accounts(id) ON DELETE CASCADE,
  phone_id TEXT,
  custom_token TEXT,
  approval TEXT,
  expires_at BIGINT NOT NULL
);

CREATE TABLE devices (
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  id TEXT NOT NULL,
  secret_hash TEXT NOT NULL,
  info TEXT NOT NULL,
  approved BIGINT NOT NULL,
  deadline BIGINT NOT NULL DEFAULT 0,
  removed BIGINT NOT NULL DEFAULT 0,
  created_at BIGINT NOT NULL,
  last_seen BIGINT NOT NULL,
  PRIMARY KEY (account_id, id)
);

-- One JSON object per account and name (end-to-end status, link secret, consent, access,
-- deletion, wipe, recovery, history keep flag ...).
CREATE TABLE account_records (
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  body TEXT NOT NULL,
  updated_at BIGINT NOT NULL,
  PRIMARY KEY (account_id, name)
);

-- One JSON object per device of an account and name (key box, comparison, link announcement).
CREATE TABLE device_records (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  name TEXT NOT NULL,
  body TEXT NOT NULL,
  updated_at BIGINT NOT NULL,
  PRIMARY KEY (account_id, device_id, name),
  FOREIGN KEY (account_id, device_id) REFERENCES devices(account_id, id) ON DELETE CASCADE
);

CREATE TABLE collections (
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  version BIGINT NOT NULL,
  PRIMARY KEY (account_id, name)
);

CREATE TABLE documents (
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  collection TEXT NOT NULL,
  id TEXT NOT NULL,
  version BIGINT NOT NULL,
  deleted BIGINT NOT NULL,
  payload TEXT,
  updated_at BIGINT NOT NULL,
  device_id TEXT NOT NULL,
  PRIMARY KEY (account_id, collection, id)
);
CREATE INDEX documents_by_version ON documents (account_id, collection, version);

-- Earlier states of documents, one row per document and day it changed (the last state of
-- that day), for the history and the trash.
CREATE TABLE document_history (
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  collection TEXT NOT NULL,
  id TEXT NOT NULL,
  day TEXT NOT NULL,
  deleted BIGINT NOT NULL,
  payload TEXT,
  at BIGINT NOT NULL,
  PRIMARY KEY (account_id, collection, id, day)
);

CREATE TABLE notes (
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  body TEXT NOT NULL,
  writer TEXT NOT NULL,
  owner TEXT NOT NULL,
  version BIGINT NOT NULL,
  updated_at BIGINT NOT NULL,
  PRIMARY KEY (account_id, name)
);
CREATE INDEX notes_by_owner ON notes (account_id, owner);

CREATE TABLE usage_days (
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  device_id TEXT NOT NULL,
  day TEXT NOT NULL,
  body TEXT NOT NULL,
  PRIMARY KEY (account_id, device_id, day)
);

CREATE TABLE blocked_reports (
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  device_id TEXT NOT NULL,
  at BIGINT NOT NULL,
  body TEXT NOT NULL
);

CREATE TABLE unlock_requests (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  device_id TEXT NOT NULL,
  body TEXT NOT NULL,
  answer TEXT,
  expires_at BIGINT NOT NULL
);
