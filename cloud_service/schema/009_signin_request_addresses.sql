-- The address each sign-in request came from (an IPv6 client's /64), so that one address keeps
-- at most a few and a full table gives room to an address that holds fewer.
ALTER TABLE signin_requests ADD COLUMN address TEXT NOT NULL DEFAULT '';
CREATE INDEX signin_requests_by_address ON signin_requests (address, asked_at);
