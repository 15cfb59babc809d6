// Hash tables: a power-of-two node array; each key lives at its main position
// (hash & (size-1)) or in a node chained from it. Free nodes are taken from a
// cursor that moves from the last node downward; when it runs out the table is
// rebuilt (double, half or same size by occupancy) re-inserting nodes in index
// order. This layout fixes the iteration order scripts observe.
#include <cmath>
#include <new>

#include "object.h"

namespace sqe {

SQHash hash_value(const Value &v) {
  switch (v.type) {
    case OT_STRING: return v.as<StringObj>()->hash;
    case OT_INTEGER: return static_cast<SQHash>(v.v.integer);
    case OT_BOOL: return static_cast<SQHash>(v.v.boolean);
    case OT_FLOAT: return static_cast<SQHash>(float_to_int(v.v.flt));
    case OT_USERPOINTER: return static_cast<SQHash>(reinterpret_cast<uintptr_t>(v.v.userpointer) >> 3);
    default: return static_cast<SQHash>(reinterpret_cast<uintptr_t>(v.v.ref) >> 3);
  }
}

static uint32_t pow2_at_least(uint32_t n) {
  uint32_t s = 4;
  while (s < n) s <<= 1;
  return s;
}

Table::Table(SharedState *s, uint32_t capacity) : GCObject(OT_TABLE), ss(s) {
  charge_memory(ss, sizeof(Table));
  try {
    alloc_nodes(pow2_at_least(capacity), true);
  } catch (std::bad_alloc &) {
    refund_memory(ss, sizeof(Table));
    throw;
  }
  link_into(ss);
}

Table::~Table() {
  free_nodes(nodes, size);
  refund_memory(ss, sizeof(Table));
  if (delegate) release_obj(delegate);
}

TableNode *Table::alloc_nodes(uint32_t n, bool growing) {
  // Only growth may be refused: a delete or a clear never fails on the cap.
  if (growing) charge_memory(ss, n * sizeof(TableNode));
  else transfer_memory(nullptr, ss, n * sizeof(TableNode));
  TableNode *fresh;
  try {
    fresh = new TableNode[n];
  } catch (std::bad_alloc &) {
    refund_memory(ss, n * sizeof(TableNode));
    throw;
  }
  TableNode *old = nodes;
  nodes = fresh;
  size = n;
  freecursor = nodes + n;
  return old;
}

void Table::free_nodes(TableNode *old, uint32_t n) {
  delete[] old;
  refund_memory(ss, n * sizeof(TableNode));
}

void Table::traverse(GCVisitFn fn, void *ctx) {
  for (uint32_t i = 0; i < size; ++i) {
    if (nodes[i].key.is_ref()) fn(nodes[i].key.ref(), ctx);
    if (nodes[i].val.is_ref()) fn(nodes[i].val.ref(), ctx);
  }
  if (delegate) fn(delegate, ctx);
}

void Table::clear_refs() {
  clear();
  set_delegate(nullptr);
}

void Table::set_delegate(Table *d) {
  if (d) addref_obj(d);
  Table *old = delegate;
  delegate = d;
  if (old) release_obj(old);
}

inline TableNode *Table::main_position(const Value &key) const {
  return nodes + (hash_value(key) & (size - 1));
}

TableNode *Table::find(const Value &key) const {
  if (key.type == OT_STRING) {
    // Fast path: interned strings compare by identity.
    TableNode *n = nodes + (key.as<StringObj>()->hash & (size - 1));
    do {
      if (n->key.type == OT_STRING && n->key.v.ref == key.v.ref) return n;
      n = n->next;
    } while (n);
    return nullptr;
  }
  if (key.is_null()) return nullptr;
  TableNode *n = main_position(key);
  do {
    if (n->key.same(key) && !n->key.is_null()) return n;
    n = n->next;
  } while (n);
  return nullptr;
}

bool Table::get(const Value &key, Value &out) const {
  TableNode *n = find(key);
  if (!n) return false;
  out = n->val;
  return true;
}

bool Table::set_existing(const Value &key, const Value &val) {
  TableNode *n = find(key);
  if (!n) return false;
  n->val = val;
  return true;
}

void Table::set(const Value &key, const Value &val) {
  TableNode *n = find(key);
  if (n) {
    n->val = val;
    return;
  }
  insert_new(key, val);
}

TableNode *Table::take_free() {
  while (freecursor > nodes) {
    --freecursor;
    if (freecursor->key.is_null()) return freecursor;
  }
  return nullptr;
}

void Table::insert_new(const Value &key, const Value &val) {
  for (;;) {
    TableNode *mp = main_position(key);
    if (mp->key.is_null()) {
      mp->key = key;
      mp->val = val;
      ++count;
      return;
    }
    TableNode *f = take_free();
    if (!f) {
      uint32_t nsize = size;
      if (count >= size - size / 4) nsize = size * 2;
      else if (count <= size / 4 && size > 4) nsize = size / 2;
      rebuild(nsize);
      continue;
    }
    TableNode *othermp = main_position(mp->key);
    if (othermp != mp) {
      // The occupant is a guest: move it to the free node, relinking its chain.
      TableNode *pred = othermp;
      while (pred->next != mp) pred = pred->next;
      pred->next = f;
      f->key = std::move(mp->key);
      f->val = std::move(mp->val);
      f->next = mp->next;
      mp->next = nullptr;
      mp->key = key;
      mp->val = val;
    } else {
      f->key = key;
      f->val = val;
      f->next = mp->next;
      mp->next = f;
    }
    ++count;
    return;
  }
}

void Table::rebuild(uint32_t newsize) {
  uint32_t oldsize = size;
  TableNode *old = alloc_nodes(newsize, newsize > oldsize);
  count = 0;
  for (uint32_t i = 0; i < oldsize; ++i) {
    if (!old[i].key.is_null()) insert_new(old[i].key, old[i].val);
  }
  free_nodes(old, oldsize);
}

bool Table::remove(const Value &key) {
  if (key.is_null()) return false;
  TableNode *mp = main_position(key);
  TableNode *pred = nullptr;
  for (TableNode *n = mp; n; pred = n, n = n->next) {
    if (!n->key.is_null() && n->key.same(key)) {
      Value oldkey, oldval;  // released after the node is consistent again
      if (pred) {
        pred->next = n->next;
        oldkey = std::move(n->key);
        oldval = std::move(n->val);
        n->next = nullptr;
      } else if (n->next) {
        TableNode *nx = n->next;
        oldkey = std::move(n->key);
        oldval = std::move(n->val);
        n->key = std::move(nx->key);
        n->val = std::move(nx->val);
        n->next = nx->next;
        nx->next = nullptr;
      } else {
        oldkey = std::move(n->key);
        oldval = std::move(n->val);
      }
      --count;
      if (count <= size / 4 && size > 4) rebuild(size / 2);
      return true;
    }
  }
  return false;
}

void Table::clear() {
  uint32_t oldsize = size;
  TableNode *old = alloc_nodes(4, false);
  count = 0;
  // Deleting the old nodes releases keys and values after the table is valid.
  free_nodes(old, oldsize);
}

int Table::next_index(int from) const {
  for (uint32_t i = static_cast<uint32_t>(from < 0 ? 0 : from); i < size; ++i)
    if (!nodes[i].key.is_null()) return static_cast<int>(i);
  return -1;
}

Table *Table::clone() const {
  Table *t = new Table(ss, size);
  // Same node count and same insertion sequence give the same layout.
  for (uint32_t i = 0; i < size; ++i)
    if (!nodes[i].key.is_null()) t->set(nodes[i].key, nodes[i].val);
  t->set_delegate(delegate);
  return t;
}

}  // namespace sqe
