// A log sink for the tests: every line the code under test writes is kept in
// memory instead of going to the logger.
#pragma once

#include <string>
#include <vector>

std::vector<std::string>& CapturedLog();
// The assertion texts of the captured lines, in order.
std::vector<std::string> CapturedAsserts();
