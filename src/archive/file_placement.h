// How an extraction puts its files in place.
//
// Without a placement each member is written straight at its path, replacing what is there,
// and a failure half-way leaves what was written. With one, no member is written at its own
// path: each goes whole (size and CRC-32 checked) to the new name the placement gives
// (beside its destination, so that putting it in place is a rename, never a copy), and only
// once every member is whole does Commit put them all in place. The placement remembers what it did, so that its owner
// can take it all back.
#pragma once

#include <string>

#include "text/text.h"

namespace setup {

class FilePlacement {
  public:
    virtual ~FilePlacement() = default;
    // The name, in destination's own folder, that the member bound for destination is
    // written to. Empty when the member must not be written (problem says why); nothing has
    // been written at either name then.
    virtual Text StagingPathFor(const Text& destination, std::string& problem) = 0;
    // Every member is written whole at its staging name: puts each in place. False with the
    // problem, and the file another program held when that was the cause.
    virtual bool Commit(std::string& problem, Text& heldFile) = 0;
};

}  // namespace setup
