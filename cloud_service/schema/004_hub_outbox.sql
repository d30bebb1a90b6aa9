-- Hub messages too long for one PostgreSQL notification, kept for the other instances to read
-- by id; an instance removes the rows older than a minute as it adds one.
CREATE TABLE hub_outbox (
  id TEXT PRIMARY KEY,
  body TEXT NOT NULL,
  at BIGINT NOT NULL
);
