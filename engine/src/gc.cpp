// Cycle collector and family shutdown.
//
// Reference counting frees everything that is not part of a cycle. The
// collector finds cycles by trial deletion: every collectable object starts
// with its reference count, each reference from another collectable object is
// subtracted, and objects left with a positive count are held from outside
// (C++ locals, the host, the shared state). Everything reachable from those
// survives; the rest is garbage, finalized and then broken apart with
// clear_refs() so that reference counting frees it.
#include "vm.h"

namespace sqe {

static inline bool in_list(GCObject *o) { return o->prev != nullptr; }

static void dec_ref(GCObject *child, void *) {
  if (in_list(child)) --child->gcrefs;
}

static void mark_push(GCObject *child, void *ctx) {
  if (in_list(child) && !child->gcmarked) {
    child->gcmarked = true;
    static_cast<std::vector<GCObject *> *>(ctx)->push_back(child);
  }
}

static std::vector<GCObject *> find_garbage(SharedState *ss) {
  SQGCLink *head = &ss->objects;
  for (SQGCLink *l = head->next; l != head; l = l->next) {
    GCObject *o = static_cast<GCObject *>(l);
    o->gcrefs = static_cast<int32_t>(o->refcount);
    o->gcmarked = false;
  }
  for (SQGCLink *l = head->next; l != head; l = l->next) static_cast<GCObject *>(l)->traverse(dec_ref, nullptr);
  std::vector<GCObject *> work;
  for (SQGCLink *l = head->next; l != head; l = l->next) {
    GCObject *o = static_cast<GCObject *>(l);
    if (o->gcrefs > 0 && !o->gcmarked) {
      o->gcmarked = true;
      work.push_back(o);
    }
  }
  while (!work.empty()) {
    GCObject *o = work.back();
    work.pop_back();
    o->traverse(mark_push, &work);
  }
  std::vector<GCObject *> garbage;
  for (SQGCLink *l = head->next; l != head; l = l->next) {
    GCObject *o = static_cast<GCObject *>(l);
    if (!o->gcmarked) garbage.push_back(o);
  }
  return garbage;
}

// Finalizes and frees a set of objects that nothing outside the set reaches.
static void free_set(std::vector<GCObject *> &set) {
  for (GCObject *o : set) addref_obj(o);
  for (GCObject *o : set) o->finalize();
  for (GCObject *o : set) {
    if (o->weak) {
      o->weak->target = nullptr;
      o->weak = nullptr;
    }
  }
  for (GCObject *o : set) o->clear_refs();
  for (GCObject *o : set) release_obj(o);
}

SQInteger collect_garbage(SQVM *v, std::vector<Value> *resurrect) {
  std::vector<GCObject *> garbage = find_garbage(v->ss);
  SQInteger n = static_cast<SQInteger>(garbage.size());
  if (resurrect) {
    for (GCObject *o : garbage) resurrect->push_back(Value::object(o->otype, o));
    return n;
  }
  free_set(garbage);
  return n;
}

void close_family(SQVM *v) {
  SharedState *ss = v->ss;
  SQVM *root = ss->rootvm;
  ss->closing = true;
  std::vector<GCObject *> all;
  SQGCLink *head = &ss->objects;
  for (SQGCLink *l = head->next; l != head; l = l->next) all.push_back(static_cast<GCObject *>(l));
  for (GCObject *o : all) addref_obj(o);
  for (GCObject *o : all) o->finalize();
  for (GCObject *o : all) {
    if (o->weak) {
      o->weak->target = nullptr;
      o->weak = nullptr;
    }
  }
  for (GCObject *o : all) o->clear_refs();
  // Host references die with the family.
  std::unordered_map<GCObject *, uint32_t> hostrefs;
  hostrefs.swap(ss->hostrefs);
  for (auto &hr : hostrefs)
    for (uint32_t i = 0; i < hr.second; ++i) release_obj(hr.first);
  ss->registry.set_null();
  ss->consttable.set_null();
  for (Value *x : {&ss->dd_table, &ss->dd_array, &ss->dd_string, &ss->dd_number, &ss->dd_closure,
                   &ss->dd_generator, &ss->dd_thread, &ss->dd_class, &ss->dd_instance, &ss->dd_weakref})
    x->set_null();
  ss->rootvm = nullptr;
  for (GCObject *o : all) release_obj(o);
  // The host's reference to the root VM.
  release_obj(root);
  delete ss;
}

}  // namespace sqe
