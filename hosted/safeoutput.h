// hosted/safeoutput.h: how every mva output reaches the disk without destroying anything, and
// how its scratch files leave nothing behind. An output is first written to a file of its own
// (unnamed, O_TMPFILE, where the file system has them; else in a private folder beside it,
// mva-unfinished-XXXXXX) and put in place only when the whole run succeeded; a failure or any
// signal that ends the process (Ctrl-C, SIGTERM, SIGPIPE, SIGXFSZ, ...) removes what it made and
// leaves whatever was there before untouched. What a kill -9 leaves is a folder of that name,
// removed by the next run that writes there. Every such file is private (mode 0600) until it
// becomes the output. An output that is one of the inputs (the same device and inode, also
// through a symbolic or hard link) is refused before anything is written.
//
//     safeoutputs outputs;
//     std::string temp, message;
//     if (!outputisinput(out, {in}, message) || !outputs.begin(out, temp, message)) ... fail
//     ... write temp by name ...
//     if (!outputs.commit(message)) ... fail        // or let the destructor abandon them
#pragma once
#include <sys/types.h>
#include <string>
#include <vector>

// False with a message naming both when output is the same file as one of the inputs. Inputs
// that do not exist (yet) and an output that does not exist pass.
bool outputisinput(const std::string& output, const std::vector<std::string>& inputs, std::string& message);

// The head of the message a signal gives when it ends the run ("mva make"): "mva make: stopped
// by SIGPIPE (Broken pipe): no output written".
void setstopmessage(const std::string& who);

class safeoutputs {
public:
    safeoutputs() = default;
    safeoutputs(const safeoutputs&) = delete;
    safeoutputs& operator=(const safeoutputs&) = delete;
    ~safeoutputs() { abandon(); }

    // A new, empty file for the output path (of the file a symbolic link names, so that the link
    // stays a link); the name to write it by in temp. named: a name with the output's own ending
    // in a private folder, for writers that complete names (the converter); else it may be
    // /proc/self/fd/N. False with a message (the system's reason) when it cannot be made.
    bool begin(const std::string& path, std::string& temp, std::string& message, bool named = false);
    // A scratch file of the run in $TMPDIR (else /tmp), as given however long: never an output,
    // gone at commit, at abandon and on any signal. what: its name's ending ("make.fli").
    bool scratch(const std::string& what, std::string& temp, std::string& message, bool named = false);
    // Puts every output in place, with the permissions an earlier file had (else the umask's),
    // in the order begun. False with a message when one cannot be; the rest are then removed.
    bool commit(std::string& message);
    // Removes every file not yet committed.
    void abandon();
    // message with the names of the files begun here replaced by their outputs' names, so that
    // a writer's complaint names the user's file.
    std::string named(std::string message) const;

private:
    struct pending {
        std::string temp, target;
        int handle = -1;  // an unnamed file's
        mode_t mode = 0600;
        bool scratch = false;
    };
    // A private folder for named files, shared by all begun in one folder; its lock file is
    // held while it is in use, so that the next run can tell a folder left by a kill -9.
    struct privatefolder {
        std::string parent, path;
        int lock = -1;
    };
    std::vector<pending> files;
    std::vector<privatefolder> folders;
    bool make(const std::string& parent, const std::string& ending, pending& p, bool named,
              std::string& message);
    bool folderin(const std::string& parent, std::string& path, std::string& message);
    bool publish(pending& p, std::string& message);
    void release(pending& p);
    void removefolders();
};

// Standard input copied into a scratch file of outputs (the file is read twice), its name in
// file. Waits at most wait seconds for each piece: a pipe that stalls ends with a message, as
// do a terminal and an empty input.
bool spoolinput(safeoutputs& outputs, double wait, std::string& file, std::string& message);

// "cannot write \"path\": No space left on device": what the system said after a failed write,
// for writers that report no reason of their own (errno read at the call).
std::string writeerror(const std::string& path);
