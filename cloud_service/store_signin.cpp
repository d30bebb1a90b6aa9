#include "cloud_service/store_signin.h"

namespace Pylonar::CloudService {

std::optional<Row> SignInStore::TakeCustomToken(const std::string& tokenHash, int64_t now) {
  Rows r;
  db_.Transact([&] {
    r = db_.Query("SELECT c.account_id, a.email, c.expires_at FROM custom_tokens c JOIN accounts a ON a.id = c.account_id WHERE c.token_hash = ?",
                  {tokenHash});
    db_.Exec("DELETE FROM custom_tokens WHERE token_hash = ? OR expires_at < ?", {tokenHash, now});
  });
  return FirstRow(std::move(r));
}

void SignInStore::OpenPairing(const std::string& code, const std::string& secretHash, const std::string& name, int64_t expiresAt, int64_t now) {
  db_.Exec("DELETE FROM pairings WHERE expires_at < ?", {now});
  db_.Exec("INSERT INTO pairings (code, secret_hash, name, status, expires_at) VALUES (?, ?, ?, 'waiting', ?)", {code, secretHash, name, expiresAt});
}

std::optional<Row> SignInStore::Pairing(const std::string& code) {
  return FirstRow(db_.Query("SELECT secret_hash, status, account_id, phone_id, approval, expires_at FROM pairings WHERE code = ?", {code}));
}

std::optional<Row> SignInStore::LivePairing(const std::string& code, int64_t now) {
  return FirstRow(db_.Query("SELECT name, status FROM pairings WHERE code = ? AND expires_at >= ?", {code, now}));
}

void SignInStore::SetPairingSeen(const std::string& code) { db_.Exec("UPDATE pairings SET status = 'seen' WHERE code = ?", {code}); }

void SignInStore::SetPairingScanned(const std::string& code) { db_.Exec("UPDATE pairings SET status = 'scanned' WHERE code = ?", {code}); }

void SignInStore::DropPairing(const std::string& code) { db_.Exec("DELETE FROM pairings WHERE code = ?", {code}); }

void SignInStore::FinishPairing(const std::string& code, const std::string& tokenHash, const std::string& account, int64_t expiresAt) {
  db_.Transact([&] {
    db_.Exec("INSERT INTO custom_tokens (token_hash, account_id, expires_at) VALUES (?, ?, ?)", {tokenHash, account, expiresAt});
    db_.Exec("DELETE FROM pairings WHERE code = ?", {code});
  });
}

bool SignInStore::DecidePairing(const std::string& code, const std::string& status, const std::string& account, const std::string& phone,
                                const std::string& approval, int64_t now) {
  return db_.Exec(
             "UPDATE pairings SET status = ?, account_id = ?, phone_id = ?, approval = ? WHERE code = ? AND expires_at >= ? AND status IN ('waiting', "
             "'scanned', 'seen')",
             {status, account, phone, approval, code, now}) != 0;
}

void SignInStore::AddSignInCode(const NewSignInCode& c, int64_t now) {
  db_.Exec("DELETE FROM signin_codes WHERE expires_at < ?", {now});
  db_.Exec("INSERT INTO signin_codes (code_hash, challenge, state, port, account_id, email, expires_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
           {c.codeHash, c.challenge, c.state, c.port, c.account, c.email, c.expiresAt});
}

std::optional<Row> SignInStore::TakeSignInCode(const std::string& codeHash, int64_t now) {
  Rows r;
  db_.Transact([&] {
    r = db_.Query("SELECT challenge, state, port, account_id, email, expires_at FROM signin_codes WHERE code_hash = ?", {codeHash});
    db_.Exec("DELETE FROM signin_codes WHERE code_hash = ? OR expires_at < ?", {codeHash, now});
  });
  return FirstRow(std::move(r));
}

}  // namespace Pylonar::CloudService
