/*
 * Stores short-lived sign-in records in four tables: custom tokens, pairings, sign-in requests and
 * sign-in codes. A pairing is opened, marked as it proceeds, decided once and then exchanged by
 * FinishPairing for a custom token, which TakeCustomToken consumes. Tokens and codes are taken by
 * a DELETE that returns the row, so reading and using up are one step. Expired rows are swept as
 * new ones are added or old ones taken, with no separate cleanup here. A row still counts at the
 * very moment it expires: with expires_at 100 it is live at 100 and swept at 101.
 */
#include "cloud_service/store_signin.h"

namespace Pylonar::CloudService {

namespace {

constexpr const char* PairingColumns = "SELECT name, secret_hash, status, account_id, phone_id, approval, expires_at FROM pairings";

// The positions follow the column order of PairingColumns; change both together.
PairingEntry ReadPairing(const Row& r) {
  return {.name = r.Text(0), .secretHash = r.Text(1), .status = r.Text(2), .account = r.Text(3), .phone = r.Text(4), .approval = r.Text(5),
          .expiresAt = r.Int(6)};
}

}  // namespace

std::optional<TakenToken> SignInStore::TakeCustomToken(const std::string& tokenHash, int64_t now) {
  // Taken by one statement, as a sign-in code is: of two exchanges at once one gets it.
  std::optional<TakenToken> taken =
      ReadFirst(db_.Query("DELETE FROM custom_tokens WHERE token_hash = ? RETURNING account_id, expires_at", {tokenHash}),
                [](const Row& r) { return TakenToken{.account = r.Text(0), .expiresAt = r.Int(1)}; });
  // Swept after the take, so a token that ran out but was still stored comes back with its
  // expiresAt, which is not compared with now here.
  db_.Exec("DELETE FROM custom_tokens WHERE expires_at < ?", {now});
  if (!taken) return std::nullopt;
  std::optional<Row> email = FirstRow(db_.Query("SELECT email FROM accounts WHERE id = ?", {taken->account}));
  // The token is already deleted at this point and stays used up.
  if (!email) return std::nullopt;
  taken->email = email->Text(0);
  return taken;
}

void SignInStore::OpenPairing(const std::string& code, const std::string& secretHash, const std::string& name, int64_t expiresAt, int64_t now) {
  db_.Exec("DELETE FROM pairings WHERE expires_at < ?", {now});
  db_.Exec("INSERT INTO pairings (code, secret_hash, name, status, expires_at) VALUES (?, ?, ?, 'waiting', ?)", {code, secretHash, name, expiresAt});
}

std::optional<PairingEntry> SignInStore::Pairing(const std::string& code) {
  return ReadFirst(db_.Query(std::string(PairingColumns) + " WHERE code = ?", {code}), ReadPairing);
}

std::optional<PairingEntry> SignInStore::LivePairing(const std::string& code, int64_t now) {
  return ReadFirst(db_.Query(std::string(PairingColumns) + " WHERE code = ? AND expires_at >= ?", {code, now}), ReadPairing);
}

void SignInStore::SetPairingSeen(const std::string& code) { db_.Exec("UPDATE pairings SET status = 'seen' WHERE code = ?", {code}); }

void SignInStore::SetPairingScanned(const std::string& code) { db_.Exec("UPDATE pairings SET status = 'scanned' WHERE code = ?", {code}); }

void SignInStore::DropPairing(const std::string& code) { db_.Exec("DELETE FROM pairings WHERE code = ?", {code}); }

void SignInStore::FinishPairing(const std::string& code, const std::string& tokenHash, const std::string& account, int64_t expiresAt) {
  // Together, so that a failure between the two can't leave a token issued while its pairing is
  // still there to be finished again.
  db_.Transact([&] {
    db_.Exec("INSERT INTO custom_tokens (token_hash, account_id, expires_at) VALUES (?, ?, ?)", {tokenHash, account, expiresAt});
    db_.Exec("DELETE FROM pairings WHERE code = ?", {code});
  });
}

bool SignInStore::DecidePairing(const std::string& code, const std::string& status, const std::string& account, const std::string& phone,
                                const std::string& approval, int64_t now) {
  // The status list makes the first decision final: once the status is approved or denied, a
  // second call matches no row and returns false.
  return db_.Exec(
             "UPDATE pairings SET status = ?, account_id = ?, phone_id = ?, approval = ? WHERE code = ? AND expires_at >= ? AND status IN ('waiting', "
             "'scanned', 'seen')",
             {status, account, phone, approval, code, now}) != 0;
}

SignInStore::Asked SignInStore::AddSignInRequest(const std::string& challenge, const std::string& state, int64_t port,
                                                 const std::string& name, const std::string& address, int64_t now,
                                                 int64_t expiresAt, int64_t perAddress, int64_t total) {
  Asked asked = Asked::Taken;
  db_.Transact([&] {
    db_.Exec("DELETE FROM signin_requests WHERE expires_at < ?", {now});
    // Counted after the sweep, so requests that ran out don't use up the address's share.
    const int64_t own = db_.Query("SELECT COUNT(*) FROM signin_requests WHERE address = ?", {address})[0].Int(0);
    if (own >= perAddress) {
      asked = Asked::AddressFull;
      return;
    }
    if (db_.Query("SELECT COUNT(*) FROM signin_requests")[0].Int(0) >= total) {
      std::optional<Row> most = FirstRow(db_.Query(
          "SELECT address, COUNT(*) AS n FROM signin_requests GROUP BY address ORDER BY n DESC, address LIMIT 1"));
      // Making room must not just swap places. With 3 of its own against 5, the asker takes one
      // over and both end at 4; with 4 against 5 it is refused, since it would end up ahead. An
      // address that itself keeps the most is refused too, so it never pushes out its own request.
      // No row at all, possible when total is 0 or less, also means full.
      if (!most || own + 2 > most->Int(1)) {
        asked = Asked::TableFull;
        return;
      }
      // The challenge breaks a tie between requests asked at the same time, so exactly one row
      // goes.
      db_.Exec(
          "DELETE FROM signin_requests WHERE challenge = (SELECT challenge FROM signin_requests WHERE address = ? "
          "ORDER BY asked_at, challenge LIMIT 1)",
          {most->Text(0)});
    }
    // A challenge already stored leaves its row untouched and changes no rows, which is how the
    // clash is noticed without an error.
    if (db_.Exec("INSERT INTO signin_requests (challenge, state, port, name, address, asked_at, expires_at) VALUES (?, "
                 "?, ?, ?, ?, ?, ?) "
                 "ON CONFLICT (challenge) DO NOTHING",
                 {challenge, state, port, name, address, now, expiresAt}) != 1)
      asked = Asked::ChallengeTaken;
  });
  return asked;
}

// Only reads: the request stays stored, so asking again gives the same answer until it runs out or
// is removed.
std::optional<AskedSignIn> SignInStore::SignInRequest(const std::string& challenge, const std::string& state, int64_t port, int64_t now) {
  return ReadFirst(db_.Query("SELECT name, asked_at FROM signin_requests WHERE challenge = ? AND state = ? AND port = ? AND expires_at >= ?",
                             {challenge, state, port, now}),
                   [](const Row& r) { return AskedSignIn{.name = r.Text(0), .askedAt = r.Int(1)}; });
}

void SignInStore::AddSignInCode(const NewSignInCode& c, int64_t now) {
  db_.Exec("DELETE FROM signin_codes WHERE expires_at < ?", {now});
  db_.Exec("INSERT INTO signin_codes (code_hash, challenge, state, port, account_id, email, expires_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
           {c.codeHash, c.challenge, c.state, c.port, c.account, c.email, c.expiresAt});
}

// The challenge, state and port are handed back, not checked here, and the code is spent whatever
// the caller then makes of them. As with custom tokens, the sweep comes second, so expiresAt has
// to be looked at by the caller.
std::optional<TakenSignInCode> SignInStore::TakeSignInCode(const std::string& codeHash, int64_t now) {
  // One statement takes the code: of two exchanges at once, on any instances, one gets it.
  std::optional<TakenSignInCode> r =
      ReadFirst(db_.Query("DELETE FROM signin_codes WHERE code_hash = ? RETURNING challenge, state, port, account_id, email, expires_at", {codeHash}),
                [](const Row& c) {
                  return TakenSignInCode{.challenge = c.Text(0), .state = c.Text(1), .port = c.Int(2), .account = c.Text(3), .email = c.Text(4),
                                         .expiresAt = c.Int(5)};
                });
  db_.Exec("DELETE FROM signin_codes WHERE expires_at < ?", {now});
  return r;
}

}  // namespace Pylonar::CloudService
