// The command lines of quorvel slurm and quorvel join: their options, read
// alike, and their usage text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quorvel {

// Options of slurm and join: "--name value" or "--name=value".
struct OptionReader {
    explicit OptionReader(const std::vector<std::string>& arguments) : args(arguments) {}
    const std::vector<std::string>& args;
    size_t i = 0;
    std::string name, value;
    bool has_value = false;

    // Splits args[i] when it is an option; false for anything else.
    bool Option()
    {
        const std::string& a = args[i];
        if (a.size() < 3 || a.compare(0, 2, "--") != 0) return false;
        name = a.substr(2);
        has_value = false;
        const size_t eq = name.find('=');
        if (eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            has_value = true;
        }
        return true;
    }
    bool Value(std::string* error)
    {
        if (has_value) return true;
        if (i + 1 >= args.size()) {
            *error = "--" + name + " needs a value";
            return false;
        }
        value = args[++i];
        return true;
    }
};

// A count of `lo` to `hi`, in decimal digits only.
bool ParseCount(const std::string& text, int64_t lo, int64_t hi, int64_t* value);
// "A-B" with A <= B, or "A" alone (B = A).
bool ParseRange(const std::string& text, int64_t* a, int64_t* b);

// The first lines of slurm's usage.
void SlurmUsage(FILE* to);

}  // namespace quorvel
