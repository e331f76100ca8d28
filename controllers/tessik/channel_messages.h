#pragma once
// Channel messages over the chat service's REST interface: a page of a
// channel's history (guild-scoped, or by channel alone) and one message.
// Each ID becomes exactly one escaped path segment; "", "." and ".." are
// refused locally with a 400 envelope and nothing is sent. The query's
// entries with a value (limit, before, bucket) are set on the URL.
#include "controllers/tessik/operations.h"

namespace tv::tessik {

inline constexpr OperationRow ListChannelMessages =
    listRow("ListChannelMessages", "GET", "%s/api/v1/guilds/%s/channels/%s/messages", {200},
            {Arg::kPathID, Arg::kPathID, Arg::kQuery});
inline constexpr OperationRow ListChannelMessagesByChannel =
    listRow("ListChannelMessagesByChannel", "GET", "%s/api/v1/channels/%s/messages", {200},
            {Arg::kPathID, Arg::kQuery});
inline constexpr OperationRow GetChannelMessageByID =
    objectRow("GetChannelMessageByID", "GET", "%s/api/v1/guilds/%s/channels/%s/messages/%s", {200},
              {Arg::kPathID, Arg::kPathID, Arg::kPathID});

}  // namespace tv::tessik
