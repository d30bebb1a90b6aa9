-- The one-time codes the sign-in page hands the program's loopback listener in place of
-- tokens: kept only as SHA-256, bound to the program's S256 challenge, its listener's port and
-- its sign-in's state, and good for one exchange until expires_at. Kept in the database so
-- that a code one instance made is redeemed at any other. The account may be none that
-- exists (a sign-up of a taken address); its exchange then gives tokens of no account.
CREATE TABLE signin_codes (
  code_hash TEXT PRIMARY KEY,
  challenge TEXT NOT NULL,
  state TEXT NOT NULL,
  port INTEGER NOT NULL,
  account_id TEXT NOT NULL,
  email TEXT NOT NULL,
  expires_at BIGINT NOT NULL
);
CREATE INDEX signin_codes_by_expiry ON signin_codes (expires_at);
