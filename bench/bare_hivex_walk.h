// The floor of reading a hive file: every key's name, subkeys and values and every value's
// data through hivex, nothing kept. Shared by the benchmarks that compare against it.
#pragma once

#include <hivex.h>

#include <cstdlib>
#include <vector>

struct HiveWalkCounts {
  size_t keys = 0;
  size_t values = 0;
  size_t bytes = 0;
};

// False when hivex cannot open the file.
inline bool BareHivexWalk(const char* file, HiveWalkCounts& counts) {
  hive_h* h = hivex_open(file, 0);
  if (!h) return false;
  counts = HiveWalkCounts();
  std::vector<hive_node_h> work{hivex_root(h)};
  while (!work.empty()) {
    hive_node_h node = work.back();
    work.pop_back();
    ++counts.keys;
    free(hivex_node_name(h, node));
    hive_value_h* values = hivex_node_values(h, node);
    for (size_t i = 0; values && values[i]; ++i) {
      ++counts.values;
      free(hivex_value_key(h, values[i]));
      hive_type type;
      size_t size = 0;
      char* data = hivex_value_value(h, values[i], &type, &size);
      counts.bytes += size;
      free(data);
    }
    free(values);
    hive_node_h* children = hivex_node_children(h, node);
    for (size_t i = 0; children && children[i]; ++i) work.push_back(children[i]);
    free(children);
  }
  hivex_close(h);
  return true;
}
