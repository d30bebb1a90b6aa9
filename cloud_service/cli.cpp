/*
 * Turns an argument list into one administrative or serving action and a process exit status.
 * Arguments are first split into flags and command words, then the configuration is loaded and the
 * store opened. The commands that follow are tried in an order that matters: migrate, backup and
 * restore work on the store directly, the rest need a schema with nothing pending, and account and
 * serve run through a Service that takes the store over. Results go to `out` and complaints to
 * `err`, so a script can read the one without the other.
 */
#include "cloud_service/cli.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "cloud_service/config.h"
#include "cloud_service/countries.h"
#include "cloud_service/identity.h"
#include "cloud_service/log.h"
#include "cloud_service/server.h"
#include "cloud_service/service.h"
#include "cloud_service/store_maintenance.h"
#include "platform/text.h"

namespace Pylonar::CloudService {
namespace {

// Goes to `out` with status 0 when asked for, and to `err` with status 2 when no command was given
// or none matched.
constexpr const char* Help = R"(Usage: pylonar-cloud [--config FILE] [--SETTING=VALUE ...] COMMAND

Commands:
  serve                     run the service (HTTPS API and hub on one port)
  migrate                   bring the database's schema up to date
  account add EMAIL         make an account; the password is read from standard input,
                            or made and printed once when the input is empty
  account remove EMAIL      remove an account and everything it holds
  account list              list the accounts
  keys rotate               make a new token signing key (older keys still verify)
  backup FILE               write a copy of the database (SQLite: a database file;
                            PostgreSQL: a pg_dump archive)
  restore [--replace] FILE  put a backup in place of the database, with the service
                            stopped; a database that holds accounts is replaced only
                            with --replace
  --help                    show this text

Settings come from /etc/pylonar-cloud/config (or --config FILE), then from the environment
(PYLONAR_CLOUD_<SETTING>), then from flags. See docs/cloud-service.md (installed:
/usr/share/doc/pylonar-cloud/cloud-service.md.gz) for every setting.
)";

// What keeps the service from serving TLS, said before it starts in words an operator acts on:
// which setting is missing or which file cannot be read, where to set it and how to make a
// pair. Empty: both name readable files.
std::string TlsProblem(const Config& c, const std::string& configFile) {
  // Built up front because both kinds of failure below end with the same advice. It names the
  // configuration file in use, which --config may have changed.
  const std::string set = "set \"cert\" and \"key\" in " + configFile +
                          " (or PYLONAR_CLOUD_CERT and PYLONAR_CLOUD_KEY) to a PEM certificate chain and its private key";
  const std::string make =
      "; a self-signed pair for this machine's name: openssl req -x509 -newkey ec -pkeyopt "
      "ec_paramgen_curve:prime256v1 -nodes -days 825 -subj \"/CN=$(hostname)\" -addext "
      "\"subjectAltName=DNS:$(hostname),DNS:localhost,IP:127.0.0.1\" -keyout tls.key -out tls.crt "
      "(the programs then take tls.crt as their certificate file)";
  if (c.certFile.empty() || c.keyFile.empty()) {
    const char* what = c.certFile.empty() && c.keyFile.empty() ? "no TLS certificate and key are set"
                       : c.certFile.empty()                    ? "no TLS certificate is set"
                                                               : "no TLS private key is set";
    return std::string(what) + ": " + set + make;
  }
  // The certificate is tried before the key and the first unreadable file is the one reported, so
  // with both unreadable the key is named only after the certificate is put right.
  for (const auto& [name, file] : {std::pair<const char*, const std::string&>{"certificate", c.certFile}, {"private key", c.keyFile}}) {
    if (::access(file.c_str(), R_OK) != 0)
      return std::string("the TLS ") + name + " " + file + " cannot be read (" + std::strerror(errno) +
             "): it must exist and be readable by the service's user; " + set + make;
  }
  return {};
}

}  // namespace

// Returns 0 when the command did its work, 1 when it was refused or failed, and 2 when the
// arguments, the settings or a given password were unacceptable.
int RunCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  std::string configFile = "/etc/pylonar-cloud/config";
  bool configGiven = false, replace = false;
  std::vector<std::pair<std::string, std::string>> flags;
  std::vector<std::string> words;
  // Flags and command words may be mixed in any order. Help returns from inside the loop, before
  // any configuration or database is touched, so it works on a machine where neither is set up.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      out << Help;
      return 0;
    }
    if (a == "--replace") {
      replace = true;
    } else if (a == "--config" && i + 1 < args.size()) {
      configFile = args[++i];
      configGiven = true;
    } else if (a.rfind("--", 0) == 0) {
      // Splits at the first '=', so a value may itself contain one. For --db_queue=2 the '=' is at
      // 10: substr(2, 8) gives "db_queue" and the rest gives "2". Without '=', the next argument
      // is taken as the value, whatever it looks like.
      const size_t eq = a.find('=');
      if (eq != std::string::npos) {
        flags.emplace_back(a.substr(2, eq - 2), a.substr(eq + 1));
      } else if (i + 1 < args.size()) {
        flags.emplace_back(a.substr(2), args[++i]);
      } else {
        err << "pylonar-cloud: " << a << " needs a value\n";
        return 2;
      }
    } else {
      words.push_back(a);
    }
  }
  if (words.empty()) {
    err << Help;
    return 2;
  }
  Config config;
  std::string why;
  if (!LoadConfig(config, configFile, configGiven, flags, &why)) {
    err << "pylonar-cloud: " << why << "\n";
    return 2;
  }
  Log::SetLevel(config.logLevel);
  const std::string& cmd = words[0];
  // Anything thrown from here on, from opening the store to serving, ends as one line on `err` and
  // status 1.
  try {
    auto store = OpenStore(config.database, config.dbConnections);
    if (cmd == "migrate") {
      const int ran = store->Migrate();
      out << "migrations applied: " << ran << "\n";
      return 0;
    }
    if (cmd == "backup") {
      if (words.size() != 2) return err << "usage: backup FILE\n", 2;
      if (!MaintenanceStore(*store).Backup(words[1], &why)) return err << why << "\n", 1;
      out << "backup written to " << words[1] << "\n";
      return 0;
    }
    if (cmd == "restore") {
      if (words.size() != 2) return err << "usage: restore [--replace] FILE\n", 2;
      const std::string& file = words[1];
      std::error_code ec;
      // With the error code overload a path that is missing or cannot be examined gives false
      // instead of throwing, so it gets this message.
      if (!std::filesystem::is_regular_file(file, ec)) return err << "no backup at " << file << "\n", 1;
      if (MaintenanceStore(*store).HoldsAccounts() && !replace)
        return err << "the database holds accounts; stop the service and run restore --replace to put the backup in their place\n", 1;
      // Held until the restore is done, so that no service starts on the database meanwhile.
      DatabaseHold held;
      if (MaintenanceStore(*store).Serving(held))
        return err << "the service is running on this database: stop every `pylonar-cloud serve` on it, then restore\n", 1;
      // This command's own store is let go before the database is replaced, while `held` stays in
      // scope. `store` must not be used after this, which is why the pending check opens a new
      // one.
      store.reset();
      if (!RestoreStore(config.database, file, &why)) return err << why << "\n", 1;
      out << "restored from " << file << "\n";
      if (OpenStore(config.database)->Pending() > 0) out << "the backup's schema is older: run `pylonar-cloud migrate` before serving\n";
      return 0;
    }
    // Comes after migrate, which has to run on an older schema, and before anything that builds a
    // Service on it.
    if (store->Pending() > 0) {
      err << "pylonar-cloud: the database schema is behind this program; run `pylonar-cloud migrate` first\n";
      return 1;
    }
    // Needs only the state directory, so it is handled before a Service is made.
    if (cmd == "keys" && words.size() == 2 && words[1] == "rotate") {
      SigningKeys keys(config.stateDir);
      keys.Rotate();
      out << "new signing key made; restart the service to sign with it\n";
      return 0;
    }
    // `store` is empty from here on; later code reaches the database through `service`.
    Service service(config, std::move(store));
    if (cmd == "account" && words.size() >= 2) {
      if (words[1] == "list") {
        for (const AccountEntry& a : service.accounts().List()) out << a.id << "  " << a.email << "\n";
        return 0;
      }
      if (words[1] == "add" && words.size() == 3) {
        // Addresses are kept in lower case, as sign-in looks them up.
        words[2] = Sys::AsciiLower(words[2]);
        if (service.accounts().IdOf(words[2]))
          return err << "an account for " << words[2] << " exists already\n", 1;
        std::string password;
        // Only the first line is read. At end of input the string stays empty, which counts as
        // asking for a made password.
        std::getline(in, password);
        const bool made = password.empty();
        if (made) password = RandomToken(15);
        if (password.size() < 10) return err << "the password must have at least 10 characters\n", 2;
        const std::string id = service.AddAccount(words[2], password);
        out << "account " << id << " " << words[2] << "\n";
        // A password that was typed in is never echoed.
        if (made) out << "password: " << password << "\n";
        return 0;
      }
      if (words[1] == "remove" && words.size() == 3) {
        if (!service.RemoveAccount(words[2])) return err << "no account " << words[2] << "\n", 1;
        out << "removed " << words[2] << "\n";
        return 0;
      }
    }
    if (cmd == "serve") {
      // A country table that does not read stops the start, not the first report.
      if (!config.countryFile.empty() && !SharedCountries(config.countryFile, &why)) {
        err << "pylonar-cloud: " << why << "\n";
        return 1;
      }
      if (std::string tls = TlsProblem(config, configFile); !tls.empty()) {
        err << "pylonar-cloud: " << tls << "\n";
        return 1;
      }
      // Declared after `service`, so it is destroyed first and never outlives what it refers to.
      Server server(service);
      if (!server.Start(&why)) {
        err << "pylonar-cloud: " << why << "\n";
        return 1;
      }
      Log::Info("listening on " + config.listen + ":" + std::to_string(server.Port()) + " (" + service.store().Kind() + ")");
      // A line a supervising script can wait for.
      out << "port " << server.Port() << std::endl;
      // Blocks for the life of the service; the port line above is flushed before it, or a script
      // reading a pipe could wait on it.
      server.RunUntilSignal();
      return 0;
    }
  } catch (const std::exception& e) {
    err << "pylonar-cloud: " << e.what() << "\n";
    return 1;
  }
  // Reached by an unknown command and by a known one with the wrong words, such as "account add"
  // without an address.
  err << Help;
  return 2;
}

}  // namespace Pylonar::CloudService
