#pragma once
// The ports that zoprt serve and zoprt collect watch: with --uri or an option of the
// simulated printer, the one port of the session; otherwise every port of the ports file
// (a bad line included, so that its card says what is wrong), or the embedded default
// when there is no file. The file's warnings and bad lines are told on standard error,
// each prefixed with `who` ("zoprt serve").

#include <string>
#include <vector>

#include "../session.hpp"
#include "fleet.hpp"

namespace zoprt::serve {

std::vector<PortRef> watchedPorts(const SessionOptions& options, Session& session,
                                  const std::string& who);

}  // namespace zoprt::serve
