-- Password checks per sign-in address (a hash of the e-mail, whether it has an account or
-- not): each check counts until the right password clears the row, and past a few each next
-- check waits longer (wait_ms, from next_at). last_at: the last check's time.
CREATE TABLE password_guesses (
  key TEXT PRIMARY KEY,
  failures BIGINT NOT NULL,
  wait_ms BIGINT NOT NULL,
  next_at BIGINT NOT NULL,
  last_at BIGINT NOT NULL
);
