// tests/mva/output_test.cpp: mva's outputs never destroy anything: an output that is an input
// (by name, symbolic link or hard link) is refused and the input stays; a render that fails or
// is interrupted by a signal leaves the previous output as it was and no temporary file behind;
// the safe-output pieces keep a link a link and an output's permissions.
#include "tests/mva/mvatest.h"
#include "hosted/safeoutput.h"
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <functional>

namespace {

namespace fs = std::filesystem;

// Two frames filling the screen with colour 1 (red), at the given speed.
bytes redfile(int16_t speed)
{
    const bytes frame = {0x30, 0x00, 0x01, 0, 0, 0, 63, 0, 0, 0x25, 0x12, 0x7F, 0x3E, 0x01, 0x00};
    return mvafile({frame, frame}, speed);
}

// The names in the test's folder, the captured output of the runs left out.
std::vector<std::string> folderlist()
{
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(tempfolder()))
        if (e.path().filename().string()[0] != '.' || e.path().filename().string().rfind(".std", 0) != 0)
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(outputs, anoutputthatisaninputisrefusedalsothroughlinks)
{
    struct testcase {
        const char* name;
        const char* input;  // the MVA, under this name
        std::vector<std::string> arguments;
        std::function<void()> prepare;  // links made before the run
    };
    const std::vector<testcase> cases = {
        {"same name", "v.gif", {"render", "v.gif", "v.gif"}, [] {}},
        {"symbolic link",
         "v.mva",
         {"render", "v.mva", "v.gif"},
         [] { fs::create_symlink("v.mva", temppath("v.gif")); }},
        {"link in another folder",
         "v.mva",
         {"render", "v.mva", "sub/v.gif"},
         [] {
             fs::create_directory(temppath("sub"));
             fs::create_symlink("../v.mva", temppath("sub/v.gif"));
         }},
        {"hard link",
         "v.mva",
         {"render", "v.mva", "V.GIF"},
         [] { fs::create_hard_link(temppath("v.mva"), temppath("V.GIF")); }},
        {"a picture of the sequence", "shot01.png", {"render", "shot01.png", "shot%02d.png"}, [] {}},
    };
    for (const testcase& c : cases) {
        fs::remove_all(tempfolder());
        fs::create_directories(tempfolder());
        const bytes input = redfile(1);
        writefile(temppath(c.input), input);
        c.prepare();
        runresult r = runmva(c.arguments);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.err.find("is the input \"" + std::string(c.input) + "\""), std::string::npos)
            << c.name << ": " << r.err;
        EXPECT_EQ(readfile(temppath(c.input)), input) << c.name << ": the input was changed";
    }
}

// A render that fails leaves the earlier output as it was.
TEST(outputs, afailedrenderleavesthepreviousoutputandnotemporaryfile)
{
    const bytes previous = {'o', 'l', 'd'};
    bytes damaged = redfile(1);
    damaged.back() = 0x01;  // the last frame's end byte is gone
    struct testcase {
        const char* name;
        bytes input;
        const char* out;
        int status;
        const char* message;
    } cases[] = {
        {"damaged last frame, GIF", damaged, "out.gif", 2, "damaged"},
        {"damaged last frame, PNG sequence", damaged, "out%d.png", 2, "damaged"},
        {"second picture's name is a folder", redfile(1), "out%d.png", 1,
         "cannot write \"out1.png\": it is a folder"},
    };
    for (const testcase& c : cases) {
        fs::remove_all(tempfolder());
        fs::create_directories(tempfolder());
        writefile(temppath("in.mva"), c.input);
        const std::string first = c.out == std::string("out.gif") ? "out.gif" : "out0.png";
        writefile(temppath(first), previous);
        fs::create_directory(temppath("out1.png"));
        const std::vector<std::string> before = folderlist();
        runresult r = runmva({"render", "in.mva", c.out});
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(readfile(temppath(first)), previous) << c.name;
        EXPECT_EQ(folderlist(), before) << c.name << ": a file was left behind";
    }
}

// Ctrl-C (or a kill) in the middle of a long render: the old GIF stays, the partial one goes.
// Whether the process has a file open in folder: an unnamed one shows there as "#inode (deleted)".
bool writesin(pid_t process, const std::string& folder)
{
    std::error_code error;
    for (const fs::directory_entry& e :
         fs::directory_iterator("/proc/" + std::to_string(process) + "/fd", error)) {
        const std::string target = fs::read_symlink(e.path(), error).string();
        if (target.rfind(folder + "/", 0) == 0 && target.find("slow.mva") == std::string::npos)
            return true;
    }
    return false;
}

// A render ended by any signal that ends a process (the closed pipe of `| head`, the file size
// limit, Ctrl-C, a hang-up, ...): the earlier output stays, nothing of the run is left behind,
// the signal is named, and the process dies of it as the shell expects.
TEST(outputs, arenderendedbyasignalleavesthepreviousoutputandnothingelse)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGUSR1, SIGALRM}) {
        fs::remove_all(tempfolder());
        fs::create_directories(tempfolder());
        writefile(temppath("slow.mva"), redfile(32767));  // some 65 000 refreshes, one picture each
        const bytes previous = {'o', 'l', 'd'};
        writefile(temppath("slow.gif"), previous);
        const std::string folder = tempfolder();  // named after this process, not the child
        const std::string errors = folder + ".stderr";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const struct rlimit nocore = {0, 0};
            setrlimit(RLIMIT_CORE, &nocore);
            if (chdir(folder.c_str()) == 0 && freopen(errors.c_str(), "w", stderr)) {
                execl(MVA_PROGRAM, "mva", "render", "slow.mva", "slow.gif", "--every-refresh",
                      (char*)nullptr);
            }
            _exit(127);
        }
        // Wait until the render writes its file, then end it.
        bool writing = false;
        for (int wait = 0; wait < 2000 && !writing; wait++) {
            writing = writesin(child, folder);
            if (!writing)
                usleep(5000);
        }
        EXPECT_TRUE(writing) << "the render never began to write";
        kill(child, signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
        EXPECT_EQ(readfile(temppath("slow.gif")), previous) << strsignal(signal);
        EXPECT_EQ(folderlist(), (std::vector<std::string>{"slow.gif", "slow.mva"})) << strsignal(signal);
        const bytes said = readfile(errors);
        const std::string text(said.begin(), said.end());
        EXPECT_NE(text.find(std::string("stopped by SIG") + sigabbrev_np(signal)), std::string::npos) << text;
        fs::remove(errors);
    }
}

// A write the system refuses (here the file size limit, as a full disk would) is told with the
// system's reason, and the earlier output stays.
TEST(outputs, arefusedwriteistoldwiththesystemsreason)
{
    writefile(temppath("in.mva"), redfile(1));
    for (const char* out : {"out.gif", "out.mp4", "out%d.png"}) {
        const std::string first = out == std::string("out%d.png") ? "out0.png" : out;
        writefile(temppath(first), {'o', 'l', 'd'});
        runresult r = runshell("cd '" + tempfolder() +
                               "' && ulimit -f 1 && trap '' XFSZ && '" MVA_PROGRAM "' render in.mva " + out +
                               " --scale 4");
        EXPECT_EQ(r.status, 1) << out << ": " << r.err;
        EXPECT_NE(r.err.find("File too large"), std::string::npos) << out << ": " << r.err;
        EXPECT_EQ(readfile(temppath(first)), (bytes{'o', 'l', 'd'})) << out;
    }
}

TEST(outputs, committingkeepsalinkalinkandtheoutputspermissions)
{
    writefile(temppath("target.gif"), {'o', 'l', 'd'});
    chmod(temppath("target.gif").c_str(), 0640);
    fs::create_symlink("target.gif", temppath("link.gif"));
    {
        safeoutputs outputs;
        std::string temp, message;
        ASSERT_TRUE(outputs.begin(temppath("link.gif"), temp, message)) << message;
        writefile(temp, {'n', 'e', 'w'});
        ASSERT_TRUE(outputs.commit(message)) << message;
    }
    EXPECT_TRUE(fs::is_symlink(temppath("link.gif")));
    EXPECT_EQ(readfile(temppath("target.gif")), (bytes{'n', 'e', 'w'}));
    struct stat s;
    ASSERT_EQ(stat(temppath("target.gif").c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0640u);
    {
        safeoutputs outputs;  // abandoned: nothing changes, nothing stays
        std::string temp, message;
        ASSERT_TRUE(outputs.begin(temppath("target.gif"), temp, message)) << message;
        writefile(temp, {'x'});
    }
    EXPECT_EQ(readfile(temppath("target.gif")), (bytes{'n', 'e', 'w'}));
    EXPECT_EQ(folderlist(), (std::vector<std::string>{"link.gif", "target.gif"}));
    // A folder that cannot take the temporary file: the system's reason.
    std::string temp, message;
    safeoutputs outputs;
    EXPECT_FALSE(outputs.begin(temppath("nofolder/out.gif"), temp, message));
    EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
}

}  // namespace

namespace {

// A PNG sequence over a longer earlier one would leave the old pictures after the new: refused,
// naming the first that would stay, and nothing of the earlier sequence touched.
TEST(outputs, apngsequenceoveralongerearlieroneisrefused)
{
    writefile(temppath("in.mva"), redfile(1));
    for (int n = 0; n < 5; n++)
        writefile(temppath("f" + std::to_string(n) + ".png"), {'o', 'l', 'd'});
    runresult r = runmva({"render", "in.mva", "f%d.png"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("\"f2.png\" and perhaps more of an earlier sequence follow the 2 new pictures"),
              std::string::npos)
        << r.err;
    for (int n = 0; n < 5; n++)
        EXPECT_EQ(readfile(temppath("f" + std::to_string(n) + ".png")), (bytes{'o', 'l', 'd'})) << n;
    EXPECT_EQ(folderlist(),
              (std::vector<std::string>{"f0.png", "f1.png", "f2.png", "f3.png", "f4.png", "in.mva"}));
    // Over one as long or shorter, the new sequence replaces it.
    for (int n = 2; n < 5; n++)
        fs::remove(temppath("f" + std::to_string(n) + ".png"));
    EXPECT_EQ(runmva({"render", "in.mva", "f%d.png"}).status, 0);
    EXPECT_NE(readfile(temppath("f1.png")), (bytes{'o', 'l', 'd'}));
}

// The files on their way are private (0600) whichever way they are made, and get the output's
// permissions only in place; a private folder that a killed run left beside an output is
// removed by the next run that writes there, one in use by a running one is not.
TEST(outputs, filesonthewayareprivateandwhatakilledrunleftgoes)
{
    fs::create_directories(temppath("mva-unfinished-left"));
    writefile(temppath("mva-unfinished-left/.lock"), {});
    writefile(temppath("mva-unfinished-left/out.gif"), {'x'});
    for (bool named : {false, true}) {
        safeoutputs outputs;
        std::string temp, message;
        ASSERT_TRUE(outputs.begin(temppath("out.gif"), temp, message, named)) << message;
        struct stat s;
        ASSERT_EQ(stat(temp.c_str(), &s), 0) << temp;
        EXPECT_EQ(s.st_mode & 0777, 0600u) << temp;
        EXPECT_EQ(temp.rfind("/proc/self/fd/", 0) == 0, !named) << temp;
        writefile(temp, {'n', 'e', 'w'});
        EXPECT_EQ(outputs.named("cannot write \"" + temp + "\": No space left on device"),
                  "cannot write \"" + fs::weakly_canonical(temppath("out.gif")).string() +
                      "\": No space left on device");
        ASSERT_TRUE(outputs.commit(message)) << message;
        ASSERT_EQ(stat(temppath("out.gif").c_str(), &s), 0);
        const mode_t mask = umask(0);
        umask(mask);
        EXPECT_EQ(s.st_mode & 0777, 0666u & ~mask);
        EXPECT_EQ(readfile(temppath("out.gif")), (bytes{'n', 'e', 'w'}));
        EXPECT_EQ(folderlist(), (std::vector<std::string>{"out.gif"})) << named;
        fs::remove(temppath("out.gif"));
    }
    safeoutputs running;
    std::string temp, message;
    ASSERT_TRUE(running.begin(temppath("a.gif"), temp, message, true)) << message;
    safeoutputs next;
    std::string other;
    ASSERT_TRUE(next.begin(temppath("b.gif"), other, message, true)) << message;
    EXPECT_TRUE(fs::exists(temp));
    EXPECT_EQ(folderlist().size(), 2u);
}

}  // namespace
