// Whole-file reads and writes for tests.
#pragma once

#include <string>

namespace satest {

// The whole file; empty when it cannot be read.
std::string ReadAll(const std::string& sPath);
// Replaces the file's contents with sText.
void WriteAll(const std::string& sPath, const std::string& sText);
// Copies a program to sTo with mode 0755.
void InstallExe(const std::string& sFrom, const std::string& sTo);
// True when the path names anything (a dangling link included).
bool Exists(const std::string& sPath);
// The bytes as lower-case hexadecimal digits (as the test server prints them).
std::string Hex(const std::string& s);

}  // namespace satest
