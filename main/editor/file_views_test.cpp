// Class files built by javac: the outline (fields, constants, methods, switches, exceptions,
// the release), damaged files falling back to the dump, a real decompiler run, and a
// decompiler that hangs killed together with its children.
#include <gtest/gtest.h>

#include "testsupport/test_env.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "main/editor/document.h"
#include "main/editor/file_views.h"
#include "platform/process.h"
#include "testsupport/helpers.h"

namespace Pylonar::Editor {
namespace {

namespace fs = std::filesystem;

// The fixture compiles this class and the tests look for its parts again. Cases 1, 2 and 3 are
// neighbours, so javac turns the first switch into a tableswitch; 100 and 5000 lie far apart and
// give a lookupswitch. The quote inside NAME has to come back escaped, and the static block gives
// the class initializer.
constexpr const char* Source = R"(package demo;
import java.io.IOException;
public final class Shapes implements Runnable, java.io.Serializable {
  public static final int SIDES = 4;
  public static final long BIG = 1234567890123L;
  public static final String NAME = "sq\"uare";
  private volatile double area;
  protected transient java.util.List<String>[] tags;
  public Shapes() { area = 1.5; }
  public void run() {}
  public static int kind(int n) throws IOException {
    switch (n) { case 1: return 10; case 2: return 20; case 3: return 30; default: break; }
    switch (n) { case 100: return 1; case 5000: return 2; default: break; }
    try { if (n < 0) throw new IOException("neg"); } catch (IllegalStateException e) { return -1; }
    return n;
  }
  static { System.out.println("init"); }
}
)";

// Compiles Source anew for every test. A skip or a failed assertion in SetUp keeps the test body
// from running, so the bodies can rely on bytes holding a whole class file; TearDown still runs
// and removes the folder.
class ClassFixture : public ::testing::Test {
 protected:
  // The process id keeps two test runs on one machine out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("file-views-" + std::to_string(::getpid()));
  std::string bytes;
  void SetUp() override {
    fs::create_directories(dir / "demo");
    // The unnamed stream closes at the end of this statement, so the source is on disk before
    // javac starts.
    std::ofstream(dir / "demo" / "Shapes.java") << Source;
    // Release 8 pins the class file version to 52, which the outline test expects, whatever JDK is
    // installed. With -d, javac adds the package folder itself, hence out/demo below.
    const Sys::ProcessResult r = Sys::RunProcess({"javac", "--release", "8", "-d", (dir / "out").string(),
                                                  (dir / "demo" / "Shapes.java").string()});
    if (!r.started) GTEST_SKIP() << "javac is not installed (default-jdk-headless)";
    ASSERT_EQ(r.exitCode, 0) << r.err;
    bytes = Pylonar::Tests::ReadFile(dir / "out" / "demo" / "Shapes.class");
  }
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(ClassFixture, OutlineShowsTheClass) {
  ASSERT_TRUE(IsClassFile(bytes));
  const std::string o = FileViews::Outline(bytes);
  // Each part is searched on its own, so their order in the outline is not tested. The tags field
  // is expected without its type argument, because a field descriptor carries the erased type.
  for (const char* part : {"// Shapes.java", "// class file 52.0 (Java 8)",
                           "public final class demo.Shapes implements java.lang.Runnable, java.io.Serializable {",
                           "    public static final int SIDES = 4;", "    public static final long BIG = 1234567890123L;",
                           "    public static final String NAME = \"sq\\\"uare\";", "    private volatile double area;",
                           "    protected transient java.util.List[] tags;", "    public Shapes() {",
                           "    public static int kind(int) throws java.io.IOException {", "\n    static {\n",
                           "tableswitch\n", "            3: ", "lookupswitch\n", "            5000: ",
                           "java.lang.IllegalStateException", "invokevirtual #", "// java.io.PrintStream.println:"}) {
    EXPECT_NE(o.find(part), std::string::npos) << part << "\n" << o;
  }
}

TEST_F(ClassFixture, DamagedFilesFallBackToTheDump) {
  // Ten bytes end right after the constant count (4 for the magic, 4 for the version, 2 for the
  // count); the last cut loses a single byte, so a nearly whole file has to fall back too.
  for (size_t cut : {size_t{10}, bytes.size() / 2, bytes.size() - 1}) {
    const std::string o = FileViews::Outline(bytes.substr(0, cut));
    // Searching backwards from position 0 can match at the very start alone, which makes this a
    // prefix test.
    EXPECT_EQ(o.rfind("/*\n", 0), 0u) << cut;
    EXPECT_NE(o.find("00000000  ca fe ba be"), std::string::npos) << cut;
  }
  // A constant tag that does not exist names itself and its index.
  std::string bad = bytes;
  // Byte 10 is the tag of the first constant, and constants are numbered from 1, hence "index 1"
  // below.
  bad[10] = 99;
  EXPECT_NE(FileViews::Outline(bad).find("tag 99 at index 1"), std::string::npos);
  // A huge count is refused before anything is allocated for it.
  std::string huge = bytes;
  // Bytes 8 and 9 hold the constant count, high byte first, so it becomes 65535.
  huge[8] = '\xff', huge[9] = '\xff';
  EXPECT_NE(FileViews::Outline(huge).find("/*"), std::string::npos);
}

TEST_F(ClassFixture, ARealDecompilerRun) {
  std::string error;
  if (!FileViews::FindTool() || !fs::exists(FileViews::HelperPath())) GTEST_SKIP() << "no Java runtime or decompiler";
  const auto source = FileViews::Decompile(bytes, "demo/Shapes", error);
  ASSERT_TRUE(source) << error;
  EXPECT_TRUE(error.empty());
  EXPECT_NE(source->find("public final class Shapes implements Runnable"), std::string::npos) << *source;
  EXPECT_NE(source->find("case 5000"), std::string::npos);
  EXPECT_EQ(FileViews::ClassFileName("a/b\\C"), "C.class");
  EXPECT_EQ(FileViews::ClassFileName("x/Y.CLASS"), "Y.CLASS");
  // Nothing is left behind.
  std::error_code ec;
  // With an error code the call does not throw. A missing folder gives false, so the work folder
  // itself has to exist and be empty.
  EXPECT_TRUE(fs::is_empty(fs::temp_directory_path() / "pylonar-decompile", ec));
}

TEST(FileViewsDecompile, AHangingDecompilerIsKilledWithItsChildren) {
  const fs::path home = fs::temp_directory_path() / ("fake-java-" + std::to_string(::getpid()));
  fs::create_directories(home / "bin");
  const fs::path pidFile = home / "child.pid";
  {
    // The braces around the stream close it before the script is run; Linux refuses to execute a
    // file that is still open for writing.
    std::ofstream f(home / "bin" / "java");
    // The shell records the process id of its background sleep, then waits on it, so both outlive
    // the 400 ms limit used below unless they are killed.
    f << "#!/bin/sh\nsleep 300 &\necho $! > '" << pidFile.string() << "'\nwait\n";
  }
  fs::permissions(home / "bin" / "java", fs::perms::owner_all);
  ::setenv("JAVA_HOME", home.c_str(), 1);
  std::string error;
  if (!fs::exists(FileViews::HelperPath())) GTEST_SKIP() << "no decompiler file";
  EXPECT_FALSE(FileViews::Decompile(std::string("\xCA\xFE\xBA\xBE") + std::string(8, '\0'), "A", error, 400));
  EXPECT_FALSE(error.empty());
  const pid_t child = std::stoi(Pylonar::Tests::ReadFile(pidFile));
  // The child was in the killed group: it is gone (or a zombie about to be reaped by init).
  EXPECT_TRUE(Pylonar::Tests::WaitUntil([&] {
    // The stat file cannot be read once the process is gone, which leaves the string empty. The
    // state letter follows the name in parentheses, so ") Z" marks a zombie.
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string s((std::istreambuf_iterator<char>(stat)), {});
    return s.empty() || s.find(") Z") != std::string::npos;
  }));
  ::unsetenv("JAVA_HOME");
  fs::remove_all(home);
}

TEST(FileViewsOutline, TypesModifiersAndSignatures) {
  size_t next = 0;
  EXPECT_EQ(FileViews::TypeName("[[Ljava/lang/String;I", 0, next), "String[][]");
  EXPECT_EQ(next, 20u);
  // A class directly in java.lang loses its package, as String did above; one in a package below
  // it keeps the full name.
  EXPECT_EQ(FileViews::TypeName("Ljava/lang/reflect/Method;", 0, next), "java.lang.reflect.Method");
  EXPECT_EQ(FileViews::MethodSig("(IJ[BLjava/util/Map;)V"), std::make_pair(std::string("int, long, byte[], java.util.Map"), std::string("void")));
  EXPECT_EQ(FileViews::MethodSig("bad").first, "?");
  // Two of these bits depend on the kind of member: 0x0020 is synchronized on a method, and 0x0040
  // is volatile on a field but marks a bridge method, which has no Java keyword.
  EXPECT_EQ(FileViews::Modifiers(0x0001 | 0x0008 | 0x0020 | 0x0040, true), "public static synchronized ");
  EXPECT_EQ(FileViews::Modifiers(0x0001 | 0x0008 | 0x0020 | 0x0040, false), "public static volatile ");
  EXPECT_TRUE(FileViews::IsArchiveName("lib/A.JAR"));
  EXPECT_FALSE(FileViews::IsArchiveName("a.txt"));
  EXPECT_EQ(FileViews::ArchiveKinds().size(), 11u);
  EXPECT_EQ(FileViews::SystemKinds().size(), 46u);
}

}  // namespace
}  // namespace Pylonar::Editor
