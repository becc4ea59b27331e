// hosted/safeoutput.h: how every mva output reaches the disk without destroying anything. An
// output is first written to a temporary file beside it and renamed into place only when the
// whole run succeeded; a failure, Ctrl-C (SIGINT) or SIGTERM removes the temporary files and
// leaves whatever was there before untouched. An output that is one of the inputs (the same
// device and inode, also through a symbolic or hard link) is refused before anything is written.
//
//     safeoutputs outputs;
//     std::string temp, message;
//     if (!outputisinput(out, {in}, message) || !outputs.begin(out, temp, message)) ... fail
//     ... write temp by name ...
//     if (!outputs.commit(message)) ... fail        // or let the destructor abandon them
#pragma once
#include <string>
#include <vector>

// False with a message naming both when output is the same file as one of the inputs. Inputs
// that do not exist (yet) and an output that does not exist pass.
bool outputisinput(const std::string& output, const std::vector<std::string>& inputs, std::string& message);

class safeoutputs {
public:
    safeoutputs() = default;
    safeoutputs(const safeoutputs&) = delete;
    safeoutputs& operator=(const safeoutputs&) = delete;
    ~safeoutputs() { abandon(); }

    // A new, empty temporary file in the folder of path (of the file a symbolic link names, so
    // that the link stays a link), with the permissions the output will have; its name in temp.
    // False with a message (the system's reason) when it cannot be made.
    bool begin(const std::string& path, std::string& temp, std::string& message);
    // Renames every temporary file onto its output, in the order begun. False with a message
    // when one cannot be renamed; the rest are then removed.
    bool commit(std::string& message);
    // Removes every temporary file not yet committed.
    void abandon();

private:
    struct pending {
        std::string temp, target;
    };
    std::vector<pending> files;
};

// "cannot write \"path\": No space left on device": what the system said after a failed write,
// for writers that report no reason of their own (errno read at the call).
std::string writeerror(const std::string& path);
