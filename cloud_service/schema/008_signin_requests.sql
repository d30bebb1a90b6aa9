-- The sign-ins the program asked for at the service over TLS before it opened the browser:
-- the sign-in page hands a code only to a listener one of them names (its challenge, state and
-- port), and shows the PC's name and when it asked. Each goes at expires_at.
CREATE TABLE signin_requests (
  challenge TEXT PRIMARY KEY,
  state TEXT NOT NULL,
  port INTEGER NOT NULL,
  name TEXT NOT NULL,
  asked_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL
);
CREATE INDEX signin_requests_by_expiry ON signin_requests (expires_at);
