#include "cloud_service/cli.h"

#include <iostream>

#include "cloud_service/config.h"
#include "cloud_service/countries.h"
#include "cloud_service/identity.h"
#include "cloud_service/log.h"
#include "cloud_service/server.h"
#include "cloud_service/service.h"
#include "platform/process.h"

namespace Pylonar::CloudService {
namespace {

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
  --help                    show this text

Settings come from /etc/pylonar-cloud/config (or --config FILE), then from the environment
(PYLONAR_CLOUD_<SETTING>), then from flags. See docs/cloud-service.md for every setting.
)";

}  // namespace

int RunCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  std::string configFile = "/etc/pylonar-cloud/config";
  bool configGiven = false;
  std::vector<std::pair<std::string, std::string>> flags;
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      out << Help;
      return 0;
    }
    if (a == "--config" && i + 1 < args.size()) {
      configFile = args[++i];
      configGiven = true;
    } else if (a.rfind("--", 0) == 0) {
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
  try {
    auto store = OpenStore(config.database);
    if (cmd == "migrate") {
      const int ran = store->Migrate();
      out << "migrations applied: " << ran << "\n";
      return 0;
    }
    if (cmd == "backup") {
      if (words.size() != 2) return err << "usage: backup FILE\n", 2;
      if (store->Kind() == "sqlite") {
        // A consistent copy while the service runs.
        store->Exec("VACUUM INTO ?", {words[1]});
      } else {
        // The address as the store opened it: a connection string, or a URI with its scheme.
        const std::string target = ReadStoreAddress(config.database).target;
        auto r = Sys::RunProcess({"pg_dump", "--format=custom", "--file=" + words[1], "--dbname=" + target});
        if (r.exitCode != 0) return err << "pg_dump failed: " << r.err << r.error << "\n", 1;
      }
      out << "backup written to " << words[1] << "\n";
      return 0;
    }
    if (store->Pending() > 0) {
      err << "pylonar-cloud: the database schema is behind this program; run `pylonar-cloud migrate` first\n";
      return 1;
    }
    if (cmd == "keys" && words.size() == 2 && words[1] == "rotate") {
      SigningKeys keys(config.stateDir);
      keys.Rotate();
      out << "new signing key made; restart the service to sign with it\n";
      return 0;
    }
    Service service(config, std::move(store));
    if (cmd == "account" && words.size() >= 2) {
      if (words[1] == "list") {
        for (const Row& r : service.store().Query("SELECT id, email, created_at FROM accounts ORDER BY created_at"))
          out << r.Text(0) << "  " << r.Text(1) << "\n";
        return 0;
      }
      if (words[1] == "add" && words.size() == 3) {
        std::string password;
        std::getline(in, password);
        const bool made = password.empty();
        if (made) password = RandomToken(15);
        if (password.size() < 10) return err << "the password must have at least 10 characters\n", 2;
        const std::string id = service.AddAccount(words[2], password);
        out << "account " << id << " " << words[2] << "\n";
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
      Server server(service);
      if (!server.Start(&why)) {
        err << "pylonar-cloud: " << why << "\n";
        return 1;
      }
      Log::Info("listening on " + config.listen + ":" + std::to_string(server.Port()) + " (" + service.store().Kind() + ")");
      // A line a supervising script can wait for.
      out << "port " << server.Port() << std::endl;
      server.RunUntilSignal();
      return 0;
    }
  } catch (const std::exception& e) {
    err << "pylonar-cloud: " << e.what() << "\n";
    return 1;
  }
  err << Help;
  return 2;
}

}  // namespace Pylonar::CloudService
