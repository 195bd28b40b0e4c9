/*
 * Lists the store's nodes. It opens the store and asks its cluster for the nodes, passing the
 * lease time, then prints them as one JSON line or as a text table with a row per node.
 */
#include "cli/nodes_command.h"

#include <cstdio>

#include "cli/store_commands.h"
#include "cli/text_table.h"
#include "service/node_timing.h"
#include "store/cluster_store.h"
#include "store/store_json.h"

namespace liverec {

ExitCode RunNodesCommand(const CommandLine& commandLine) {
  const std::unique_ptr<Store> store = OpenStoreForCommand(commandLine);
  if (!store) return ExitCode::kStoreFailed;
  ClusterStore* cluster = store->Cluster();
  // A store without a cluster has no nodes to list, which counts as a store failure (9).
  if (cluster == nullptr) return StoreFailed("the store has no nodes");
  const StoreResult<std::vector<NodeInfo>> nodes = cluster->Nodes(kLeaseTime.count());
  if (!nodes.ok()) return StoreFailed(nodes.error);
  // JSON is printed even when there are no nodes, so a script always gets one array line.
  if (commandLine.output == OutputStyle::kJson) {
    std::printf("%s\n", NodesJson(*nodes.value).c_str());
    return ExitCode::kOk;
  }
  if (nodes.value->empty()) {
    std::printf("No nodes: no liverec serve has recorded this store.\n");
    return ExitCode::kOk;
  }
  // The first row holds the column headers, and FormatTable lays it out together with the data
  // rows.
  std::vector<std::vector<std::string>> table = {{"NAME", "ALIVE", "HEARTBEAT", "CAPACITY", "ROOMS", "RECORDINGS"}};
  for (const NodeInfo& node : *nodes.value) {
    table.push_back({CellText(node.name), node.alive ? "yes" : "no", LocalTimeText(node.heartbeatMs),
                     std::to_string(node.capacity), std::to_string(node.rooms), std::to_string(node.recordings)});
  }
  std::fputs(FormatTable(table).c_str(), stdout);
  return ExitCode::kOk;
}

}  // namespace liverec
