// Crash-safe writes in place: a commit first writes the old bytes of every sector that it will
// change into a rollback journal and syncs it, then writes the device, syncs it and removes the
// journal. A crash at any point leaves the device as it was (the journal undoes what was begun)
// or as it was meant to be (the journal is gone): never half of each.
//
// The journal of an image file lies beside it, "IMAGE.journal~" (a scratch name: walks pass over
// it); that of a block device in the user's state folder, $XDG_STATE_HOME/arrtool/ (else
// ~/.local/state/arrtool/), named after the device's path. It holds a magic, the identity of the
// device it belongs to, each sector's offset and old bytes, and a checksum of the whole: a
// journal that is torn (its writing was cut, so the device was never written) or that belongs to
// another device is not applied.
//
//   if (auto r = instrument::recover("stick.img"); r && r->done != Recovery::Done::nothing)
//       say(recovery_message("stick.img", *r));
//   ... volume edits ...
//   instrument::commit(*device, instrument::journal_path("stick.img", false), volume.changes());
#pragma once

#include "instrument/standard.hpp"

#include "instrument/device.hpp"

#include <span>
#include <string>
#include <string_view>

namespace instrument {

#ifndef __EMSCRIPTEN__
// Where the journal of the image or device at path lies.
std::string journal_path(std::string_view path, bool block_device);

// Writes the writes to the device through the journal at journal: the old bytes saved and
// synced first. Refuses, writing nothing, where a journal lies there already.
VolumeResult<void> commit(Device& device, const std::string& journal,
                          std::span<const DeviceWrite> writes);

struct Recovery {
    enum class Done : std::uint8_t {
        nothing,   // no journal was there
        restored,  // the old bytes of an edit cut short were put back, the journal removed
        discarded, // a torn journal (the device was never written) was removed
        foreign,   // the journal belongs to another device or is not one: left where it lies
        busy,      // another edit holds the image's lock: the journal is that edit's own
    };
    Done done = Done::nothing;
    std::string journal;     // its path
    std::size_t sectors = 0; // restored: how many writes were put back
};

// Finds the journal of the image or block device at path and deals with it as Recovery says;
// an error where the device or the journal cannot be read or written. A journal is put back only
// under the image's edit lock (instrument/storage.hpp): the caller's, where it says it holds
// it, else one taken here without waiting, so that a running edit's journal is left to it.
VolumeResult<Recovery> recover(const std::string& path, bool caller_holds_lock = false);

// The one line that a command says of a recovery other than nothing or busy, without a line
// break:
// "disk.img: an edit cut short was undone from disk.img.journal~ (3 writes)".
std::string recovery_message(std::string_view path, const Recovery& recovery);
#endif

// The writes applied to a device without a journal (memory, or a device being made).
VolumeResult<void> apply_writes(Device& device, std::span<const DeviceWrite> writes);

} // namespace instrument
