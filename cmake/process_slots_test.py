#!/usr/bin/env python3
"""The process-slots check finds what it is for (a function slot on a class, a static function
variable, one made with `new` behind an accessor, a static neighbours record, a static setter,
an object the composition root makes once behind an accessor, anything but constant data in a
function's static or in a variable at namespace scope in the root's own sources)
declared through a name given to a function type, a static setter of an account) and passes
what is no slot (a static function that returns a function, a constant made from a lambda, a
record that shares its name with a function type, a test's slot, an allowed place)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tree_check  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "process_slots.py")


def run(code, allow, name):
    return tree_check.run_in_tree(CHECK, {name: code, "allow.txt": allow}, "allow.txt")


def main():
    cases = [
        ("class A { inline static std::function<void()> Hook; };\n", "", "main/a/a.h", 1),
        ("static std::function<void()> hook;\n", "", "main/a/a.cpp", 1),
        ("auto& H() { static auto* h = new std::function<void()>; return *h; }\n", "", "main/a/a.cpp", 1),
        ("class A { inline static Neighbours Shared; };\n", "", "main/a/a.h", 1),
        ("auto& N() { static auto* n = new A::Neighbours(); return *n; }\n", "", "main/a/a.cpp", 1),
        ("class A { static void SetNeighbours(Neighbours n); };\n", "", "main/a/a.h", 1),
        ("class A { static void SetProgramServices(Services s); };\n", "", "main/a/a.h", 1),
        ("class A { static void SetAccount(Account* account); };\n", "", "main/a/a.h", 1),
        ("class A { void SetAccount(Account* account); };\n", "", "main/a/a.h", 0),
        # Through a name given to a function type: at namespace level, in a class, behind `new`.
        ("using Hook = std::function<void()>;\nstatic Hook hook;\n", "", "main/a/a.cpp", 1),
        ("namespace R {\nusing Hook = std::function<void()>;\n}\nstatic R::Hook hook;\n", "", "main/a/a.cpp", 1),
        ("typedef std::function<void()> Hook;\nclass A { inline static Hook Shared; };\n", "", "main/a/a.h", 1),
        ("class A {\n public:\n  enum class Kind { One };\n  using Hook = std::function<void()>;\n};\n"
         "A::Hook& H() { static A::Hook h; return h; }\n", "", "main/a/a.cpp", 1),
        ("using Hook = std::function<void()>;\nauto& H() { static auto* h = new Hook; return *h; }\n", "",
         "main/a/a.cpp", 1),
        ("using Hook = std::function<void()>;\nclass A { static Hook HookFor(int q); Hook done_; };\n", "",
         "main/a/a.h", 0),
        ("using Paint = std::function<void()>;\nstatic const Paint coin = [] {};\n", "", "main/a/a.cpp", 0),
        ("using Paint = std::function<void()>;\nstatic const Paint coin = MakeCoin();\n", "", "main/a/a.cpp", 1),
        # The root's folder keeps no object of its own behind an accessor (made with `new`, on the
        # line or the next); elsewhere it is no such object.
        ("auto& R() { static auto* r = new std::shared_ptr<Table>(Make()); return *r; }\n", "",
         "main/app/program/a.cpp", 1),
        ("auto& R() {\n  static const auto* r =\n      new Table;\n  return *r;\n}\n", "", "main/app/program/a.cpp", 1),
        ("auto& R() { static Table* r = new Table; return *r; }\n", "", "main/app/program/a.cpp", 1),
        ("auto& R() { static auto* r = new Table; return *r; }\n", "", "main/app/a.cpp", 0),
        ("auto& R() { static auto* r = new Table; return *r; }\n", "", "main/app/program/a_test.cpp", 0),
        ("auto& R() { auto* r = new Table; return *r; }\n", "", "main/app/program/a.cpp", 0),
        ("auto& R() { static Table* r = Other(); return *r; }\n", "", "main/app/program/a.cpp", 1),
        # No slot: a function that returns a function, a member, a constructor's record.
        ("class A { static std::function<bool()> MatcherFor(int q); std::function<void()> done_; };\n",
         "", "main/a/a.h", 0),
        ("class A { explicit A(Neighbours neighbours); const Neighbours neighbours_; };\n", "", "main/a/a.h", 0),
        # A test keeps what it likes; an allowed place passes, its neighbour line does not.
        ("inline static std::function<void()> Hook;\n", "", "main/a/a_test.cpp", 0),
        ("static std::function<void()> hook;\n", "main/a/a.cpp: static std::function<void()> hook;\n",
         "main/a/a.cpp", 0),
        ("static std::function<void()> hooks;\n", "main/a/a.cpp: static std::function<void()> hook;\n",
         "main/a/a.cpp", 1),
        ("static std::function<void()> hook;\n", "main/a/b.cpp: static std::function<void()> hook;\n",
         "main/a/a.cpp", 1),
    ]
    # A function of the root's own sources keeps only constant data of a fixed value in its statics.
    root = "main/app/program/a.cpp"
    for body, rc in [
        ("static std::unique_ptr<Table> table;", 1),
        ("static Table* table = nullptr;", 1),
        ("static QPointer<QWidget> w;", 1),
        ("static bool wired = false;", 1),
        ("static const char* kName = \"a\";", 1),
        ("static const auto facts = std::make_shared<Facts>();", 1),
        ("static const std::shared_ptr<Facts> facts;", 1),
        ("static const Table& table = Tables();", 1),
        ("static const bool linked = [] { return Link(); }();", 1),
        ("static boost::signals2::scoped_connection c =\n      Changed().connect([] { Tell(\"}\"); });", 1),
        ("Log(\"{\");\n  if (x) {\n    static int calls = 0;\n  }", 1),
        ("static constexpr int kLimit = 3;", 0),
        ("static const char* const kName = \"a\";", 0),
        ("static const std::set<std::string> modes = {Prefs::Light, Prefs::Dark};", 0),
        ("static_assert(sizeof(int) == 4);\n  auto n = static_cast<int>(x);", 0),
    ]:
        code = "namespace P {\nvoid F() {\n  " + body + "\n}\n}  // namespace P\n"
        cases.append((code, "", root, rc))
    # A class's static functions, a file's static function or variable, a string's brace, a test,
    # a subfolder and an allowed place are no function's static.
    cases += [
        ("class A : public B {\n public:\n  static int F() { return 1; }\n};\n", "", root, 0),
        ("struct A {\n  static std::unique_ptr<A> Make();\n};\n", "", root, 0),
        ("static void Wake(int n) {\n  Do(n);\n}\n", "", root, 0),
        ("void F() { Log(\"{\"); }\nstatic const int calls = 0;\n", "", root, 0),
        ("void F() {\n  static bool wired = false;\n}\n", "", "main/app/program/a_test.cpp", 0),
        ("void F() {\n  static bool wired = false;\n}\n", "", "main/app/program/sub/a.cpp", 0),
        ("void F() {\n  static bool wired = false;\n}\n", "main/app/program/a.cpp: static bool wired = false;\n", root, 0),
        ("void F() {\n  static bool wired = false;\n}\n", "main/app/program/a.cpp: static bool wire = true;\n", root, 1),
    ]
    # The root folder's own sources keep no variable at namespace scope but a constant; functions,
    # types, members and locals are none.
    for code, rc in [
        ("std::atomic<bool> quitting{false};\n", 1),
        ("namespace {\nstd::weak_ptr<Host> host;\n}  // namespace\n", 1),
        ("Run<Game> run([] {\n  Tell(\"}\");\n  return Make();\n});\n", 1),
        ("static int calls = 0;\n", 1),
        ("int pipe[2] = {-1, -1};\n", 1),
        ("int Counter::count = 0;\n", 1),
        ("const char* name = \"a\";\n", 1),
        ("const char* const name = \"a\";\n", 0),
        ("auto hook = [] { Run(); return 1; };\n", 1),
        ("const auto hook = [] { Run(); return 1; };\n", 0),
        ("Table table(3);\n", 1),
        ("Table Make(int rows);\n", 0),
        ("constexpr int Limit = 3;\n", 0),
        ("const std::set<std::string> modes = {Prefs::Light, Prefs::Dark};\n", 0),
        ("Counter::~Counter() = default;\nbool operator==(const A& a, const A& b);\n", 0),
        ("struct A {\n  int count = 0;\n};\nvoid F() {\n  int calls = 0;\n}\n", 0),
        ("A::A(int n) : n_(n), seen_{0} {\n  int calls = 0;\n}\n", 0),
    ]:
        cases.append(("namespace P {\n" + code + "}  // namespace P\n", "", root, rc))
    kept = "std::atomic<bool> quitting{false};\n"
    cases += [
        (kept, "", "main/app/program/a.h", 0),
        (kept, "", "main/app/program/sub/a.cpp", 0),
        (kept, "", "main/app/program/a_test.cpp", 0),
        (kept, "main/app/program/a.cpp: std::atomic<bool> quitting{false};\n", root, 0),
        (kept, "main/app/program/a.cpp: std::atomic<bool> quit{false};\n", root, 1),
    ]
    failed = 0
    # A record named as a function type elsewhere is no function type.
    shared = {"main/a/hook.h": "using Source = std::function<void()>;\n", "allow.txt": ""}
    for code, rc in [("class C {\n public:\n  struct Source { int a; };\n};\nstatic C::Source s;\n", 0),
                     ("class C {\n public:\n  using Source = std::function<void()>;\n};\nstatic C::Source s;\n", 1)]:
        got, out = tree_check.run_in_tree(CHECK, {**shared, "main/a/c.cpp": code}, "allow.txt")
        if got != rc:
            print(f"for {code!r} beside a function type: exit {got}, wanted {rc}; output:\n{out}")
            failed += 1
    for code, allow, name, rc in cases:
        got, out = run(code, allow, name)
        if got != rc:
            print(f"for {code!r} in {name} (allowed: {allow!r}): exit {got}, wanted {rc}; output:\n{out}")
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
