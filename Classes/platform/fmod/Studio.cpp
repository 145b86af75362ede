// The Studio objects' calls: each decodes its handle, answers FMOD_ERR_INVALID_HANDLE for a stale
// one, and zeroes its out-parameters on any failure.
#include "platform/fmod/Runtime.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace plat::audio;

namespace {

// Turns an opaque handle into a live record of one table, chosen by pointer to member, or null.
// The kind is compared before the table is read, so a bus handle passed to an event call is
// refused and never used as an event slot. The slot is written only on success. The Studio calls
// other than those on System start here and map null to FMOD_ERR_INVALID_HANDLE.
template <class T>
T* lookup(const void* handle, Kind kind, HandleTable<T> Runtime::*table, uint32_t* slot = nullptr)
{
    Runtime* rt = runtime();
    const HandleParts parts = unpackHandle(handle);
    if (!rt || parts.kind != kind)
        return nullptr;
    // The generation must match as well as the slot, which is what tells a stale handle from a
    // current one when the slot has been used again.
    T* item = (rt->*table).get(parts.slot, parts.generation);
    if (item && slot)
        *slot = parts.slot;
    return item;
}

// Counterpart of lookup for the System handle, which has no table: the handle must carry the
// generation of the runtime that exists now. A handle kept from a released runtime with another
// generation gives null.
Runtime* systemOf(const void* handle)
{
    Runtime* rt = runtime();
    const HandleParts parts = unpackHandle(handle);
    if (!rt || parts.kind != Kind::StudioSystem || parts.generation != rt->generation())
        return nullptr;
    return rt;
}

// The reverse of lookup: packs the slot with its current generation, so the handle stays good only
// while that generation does. Handle comes first in the template list because callers name it,
// while T is deduced from the table.
template <class Handle, class T>
Handle* handleOf(Kind kind, const HandleTable<T>& table, uint32_t slot)
{
    return makeHandle<T, Handle>(kind, slot, table.generation(slot));
}

// Clears an optional out-parameter: numbers become 0, pointers null, bools false. Callers run it
// before they check the handle, so that every early return leaves a defined value behind.
template <class T>
void zero(T* out)
{
    if (out)
        *out = T{};
}

// NaN and infinity are caught here because they would slip through the length tests below: a
// comparison with NaN is false, so a check for "too short" would not trigger.
bool finiteVector(const FMOD_VECTOR& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Forward and up must be usable as an orientation: non-zero and not (nearly) parallel.
bool validAttributes(const FMOD_3D_ATTRIBUTES& a)
{
    if (!finiteVector(a.position) || !finiteVector(a.velocity) || !finiteVector(a.forward) || !finiteVector(a.up))
        return false;
    const FMOD_VECTOR& f = a.forward;
    const FMOD_VECTOR& u = a.up;
    const float lf = std::sqrt(f.x * f.x + f.y * f.y + f.z * f.z);
    const float lu = std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z);
    if (lf < 1e-6f || lu < 1e-6f)
        return false;
    // The cross product's length is lf * lu * sin(angle), so comparing it with 1e-3 * lf * lu
    // tests the angle alone, whatever the vectors' lengths. Forward (0,0,1) and up (0,1,0) give
    // (-1,0,0), length 1, and pass; two equal vectors give 0 and fail.
    const FMOD_VECTOR c = {f.y * u.z - f.z * u.y, f.z * u.x - f.x * u.z, f.x * u.y - f.y * u.x};
    return std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z) > 1e-3f * lf * lu;
}

// Writes handles for the filled slots of a list, up to capacity. The count is the number written,
// not the number available: five live slots with capacity 3 give 3. A null array is accepted only
// with capacity 0, which yields a count of 0 and FMOD_OK.
template <class Handle, class T>
FMOD_RESULT fillList(Kind kind, const HandleTable<T>& table, const std::vector<uint32_t>& slots, Handle** array,
                     int capacity, int* count)
{
    if (count)
        *count = 0;
    if (capacity < 0 || (!array && capacity > 0))
        return FMOD_ERR_INVALID_PARAM;
    int written = 0;
    for (uint32_t s : slots)
    {
        if (written >= capacity)
            break;
        // An empty slot uses up no capacity. With slots 4, 7 and 9, slot 7 empty and capacity 2,
        // the array receives 4 and 9.
        if (table.at(s))
            array[written++] = handleOf<Handle>(kind, table, s);
    }
    if (count)
        *count = written;
    return FMOD_OK;
}

// Applies the same test as fillList, so an array sized by this count holds the complete list as
// long as nothing is loaded or unloaded in between.
template <class T>
int liveCount(const HandleTable<T>& table, const std::vector<uint32_t>& slots)
{
    return int(std::count_if(slots.begin(), slots.end(), [&](uint32_t s) { return table.at(s) != nullptr; }));
}

// Finds the first parameter with exactly this name; a null name matches nothing. The index is
// written only on a match. Callers need it because an instance keeps its values in a separate
// array in the same order. The returned pointer refers into the list and lasts no longer than its
// elements.
const ParameterData* findParameter(const std::vector<ParameterData>& list, const char* name, size_t* index)
{
    if (!name)
        return nullptr;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].name == name)
        {
            *index = i;
            return &list[i];
        }
    return nullptr;
}

// The one gate for parameter writes, shared by global and instance parameters. On an error out is
// left alone, so callers can pass the stored value itself and keep the old one when the write is
// refused.
FMOD_RESULT setValue(const ParameterData& p, float value, float& out)
{
    // Must come before the clamp: NaN compares false with both limits and would pass through
    // std::clamp unchanged.
    if (!std::isfinite(value))
        return FMOD_ERR_INVALID_FLOAT;
    if (p.flags & FMOD_STUDIO_PARAMETER_READONLY)
        return FMOD_ERR_INVALID_PARAM;
    // Out-of-range values are pulled in, not refused. For a discrete parameter from 0 to 3, an
    // input of 9 becomes 3, and 2.7 is then floored to 2, not rounded to 3.
    out = std::clamp(value, p.minimum, p.maximum);
    if (p.flags & FMOD_STUDIO_PARAMETER_DISCRETE)
        out = std::floor(out);
    return FMOD_OK;
}

} // namespace

namespace FMOD::Studio {

// ---- System ----

FMOD_RESULT System::create(System** system, unsigned int headerVersion)
{
    // The out-pointer is checked first, then set to null, so the two later refusals leave the
    // caller with a null system and not an old handle.
    if (!system)
        return FMOD_ERR_INVALID_PARAM;
    *system = nullptr;
    if (headerVersion != FMOD_VERSION)
        return FMOD_ERR_HEADER_MISMATCH;
    if (runtime())
        return FMOD_ERR_INITIALIZED; // one runtime at a time
    Runtime* rt = new Runtime();
    // From here on runtime() returns this object, and handle decoding in this namespace depends on
    // it. The runtime is owned through that global until release deletes it. There is just one, so
    // its handle has slot 0.
    setRuntime(rt);
    *system = makeHandle<Runtime, System>(Kind::StudioSystem, 0, rt->generation());
    return FMOD_OK;
}

// The flags and the driver data are ignored; only the channel limit reaches the runtime.
// loadBankFile refuses to work until the runtime reports itself initialized.
FMOD_RESULT System::initialize(int maxChannels, FMOD_STUDIO_INITFLAGS, FMOD_INITFLAGS, void*)
{
    Runtime* rt = systemOf(this);
    if (!rt)
        return FMOD_ERR_INVALID_HANDLE;
    return rt->initialize(maxChannels);
}

FMOD_RESULT System::update()
{
    Runtime* rt = systemOf(this);
    return rt ? rt->update() : FMOD_ERR_INVALID_HANDLE;
}

// Ends the runtime and with it every Studio handle: afterwards runtime() is null, so lookup and
// systemOf refuse whatever they are given. A second release therefore answers
// FMOD_ERR_INVALID_HANDLE and does not delete twice.
FMOD_RESULT System::release()
{
    Runtime* rt = systemOf(this);
    if (!rt)
        return FMOD_ERR_INVALID_HANDLE;
    // The output is closed while the runtime is still whole, and the global is cleared before the
    // delete so that runtime() never returns a deleted object.
    rt->closeOutput();
    setRuntime(nullptr);
    delete rt;
    return FMOD_OK;
}

// The core system is the same runtime under another kind. Slot and generation equal those of the
// Studio handle, so only the kind keeps the two apart, and systemOf refuses the core one.
FMOD_RESULT System::getCoreSystem(FMOD::System** core) const
{
    zero(core);
    Runtime* rt = systemOf(this);
    if (!rt)
        return FMOD_ERR_INVALID_HANDLE;
    if (!core)
        return FMOD_ERR_INVALID_PARAM;
    *core = makeHandle<Runtime, FMOD::System>(Kind::CoreSystem, 0, rt->generation());
    return FMOD_OK;
}

// The load flags are ignored, so asking for a non-blocking load changes nothing. The bank pointer
// is required, because its handle is the way to unload the bank later.
FMOD_RESULT System::loadBankFile(const char* path, FMOD_STUDIO_LOAD_BANK_FLAGS, Bank** bank)
{
    zero(bank);
    Runtime* rt = systemOf(this);
    if (!rt)
        return FMOD_ERR_INVALID_HANDLE;
    if (!path || !bank)
        return FMOD_ERR_INVALID_PARAM;
    if (!rt->initialized())
        return FMOD_ERR_UNINITIALIZED;
    return rt->loadBank(path, bank);
}

// A linear scan over the slots with an exact, case-sensitive comparison; the lowest matching slot
// wins. The cost grows with the number of event slots, so a caller that needs an event often does
// better to keep the handle.
FMOD_RESULT System::getEvent(const char* path, EventDescription** event) const
{
    zero(event);
    Runtime* rt = systemOf(this);
    if (!rt)
        return FMOD_ERR_INVALID_HANDLE;
    if (!path || !event)
        return FMOD_ERR_INVALID_PARAM;
    for (uint32_t s = 0; s < rt->events.slotCount(); ++s)
        if (const EventRec* e = rt->events.at(s); e && e->data.path == path)
        {
            *event = handleOf<EventDescription>(Kind::Event, rt->events, s);
            return FMOD_OK;
        }
    return FMOD_ERR_EVENT_NOTFOUND;
}

// Same scan as getEvent, keyed by GUID. Both report a miss as FMOD_ERR_EVENT_NOTFOUND, whereas
// buses, VCAs and parameters use FMOD_ERR_NOT_FOUND.
FMOD_RESULT System::getEventByID(const FMOD_GUID* id, EventDescription** event) const
{
    zero(event);
    Runtime* rt = systemOf(this);
    if (!rt)
        return FMOD_ERR_INVALID_HANDLE;
    if (!id || !event)
        return FMOD_ERR_INVALID_PARAM;
    for (uint32_t s = 0; s < rt->events.slotCount(); ++s)
        if (const EventRec* e = rt->events.at(s); e && sameGuid(e->data.guid, *id))
        {
            *event = handleOf<EventDescription>(Kind::Event, rt->events, s);
            return FMOD_OK;
        }
    return FMOD_ERR_EVENT_NOTFOUND;
}

FMOD_RESULT System::getBus(const char* path, Bus** bus) const
{
    zero(bus);
    Runtime* rt = systemOf(this);
    if (!rt)
        return FMOD_ERR_INVALID_HANDLE;
    if (!path || !bus)
        return FMOD_ERR_INVALID_PARAM;
    for (uint32_t s = 0; s < rt->buses.slotCount(); ++s)
        if (const BusRec* b = rt->buses.at(s); b && b->data.path == path)
        {
            *bus = handleOf<Bus>(Kind::Bus, rt->buses, s);
            return FMOD_OK;
        }
    return FMOD_ERR_NOT_FOUND;
}

FMOD_RESULT System::getVCA(const char* path, VCA** vca) const
{
    zero(vca);
    Runtime* rt = systemOf(this);
    if (!rt)
        return FMOD_ERR_INVALID_HANDLE;
    if (!path || !vca)
        return FMOD_ERR_INVALID_PARAM;
    for (uint32_t s = 0; s < rt->vcas.slotCount(); ++s)
        if (const VcaRec* c = rt->vcas.at(s); c && c->data.path == path)
        {
            *vca = handleOf<VCA>(Kind::Vca, rt->vcas, s);
            return FMOD_OK;
        }
    return FMOD_ERR_NOT_FOUND;
}

// Reads a global parameter. Both out-pointers are optional and receive the same number, since one
// value is stored per global. A null name is not a parameter error here: it matches nothing and
// ends as FMOD_ERR_NOT_FOUND.
FMOD_RESULT System::getParameterByName(const char* name, float* value, float* finalValue) const
{
    zero(value);
    zero(finalValue);
    Runtime* rt = systemOf(this);
    if (!rt)
        return FMOD_ERR_INVALID_HANDLE;
    for (const GlobalParameter& g : rt->globals)
        if (name && g.data.name == name)
        {
            if (value)
                *value = g.value;
            if (finalValue)
                *finalValue = g.value;
            return FMOD_OK;
        }
    return FMOD_ERR_NOT_FOUND;
}

// The last argument is ignored, and an accepted value takes effect in the store at once. A value
// outside the range is clamped by setValue and still answers FMOD_OK.
FMOD_RESULT System::setParameterByName(const char* name, float value, bool)
{
    Runtime* rt = systemOf(this);
    if (!rt)
        return FMOD_ERR_INVALID_HANDLE;
    for (GlobalParameter& g : rt->globals)
        if (name && g.data.name == name)
            return setValue(g.data, value, g.value);
    return FMOD_ERR_NOT_FOUND;
}

FMOD_RESULT System::setParameterByNameWithLabel(const char* name, const char* label, bool)
{
    Runtime* rt = systemOf(this);
    if (!rt)
        return FMOD_ERR_INVALID_HANDLE;
    for (GlobalParameter& g : rt->globals)
        if (name && g.data.name == name)
        {
            // Labels stand for consecutive values starting at the minimum: with minimum 1 and
            // labels "low", "mid", "high", the label "mid" has i = 1 and sets 2. A null label
            // skips the loop and is reported as not found.
            for (size_t i = 0; label && i < g.data.labels.size(); ++i)
                if (g.data.labels[i] == label)
                    return setValue(g.data, g.data.minimum + float(i), g.value);
            return FMOD_ERR_NOT_FOUND;
        }
    return FMOD_ERR_NOT_FOUND;
}

FMOD_RESULT System::getParameterDescriptionCount(int* count) const
{
    zero(count);
    Runtime* rt = systemOf(this);
    if (!rt)
        return FMOD_ERR_INVALID_HANDLE;
    if (!count)
        return FMOD_ERR_INVALID_PARAM;
    *count = int(rt->globalViews.size());
    return FMOD_OK;
}

// Copies the first descriptions that fit and reports how many were copied, not how many exist. The
// name in each record is a bare pointer, so its text is not duplicated for the caller.
FMOD_RESULT System::getParameterDescriptionList(FMOD_STUDIO_PARAMETER_DESCRIPTION* array, int capacity,
                                                int* count) const
{
    zero(count);
    Runtime* rt = systemOf(this);
    if (!rt)
        return FMOD_ERR_INVALID_HANDLE;
    if (capacity < 0 || (!array && capacity > 0))
        return FMOD_ERR_INVALID_PARAM;
    // With a null array the check above leaves capacity 0, so n is 0 and copy_n never touches the
    // pointer.
    const int n = std::min(capacity, int(rt->globalViews.size()));
    std::copy_n(rt->globalViews.begin(), n, array);
    if (count)
        *count = n;
    return FMOD_OK;
}

// There is one listener, so any index but 0 is refused. The separate attenuation position is
// ignored.
FMOD_RESULT System::setListenerAttributes(int listener, const FMOD_3D_ATTRIBUTES* attributes, const FMOD_VECTOR*)
{
    Runtime* rt = systemOf(this);
    if (!rt)
        return FMOD_ERR_INVALID_HANDLE;
    if (listener != 0 || !attributes)
        return FMOD_ERR_INVALID_PARAM;
    if (!validAttributes(*attributes))
        return FMOD_ERR_INVALID_VECTOR; // the old listener stays
    rt->listener = *attributes;
    return FMOD_OK;
}

// ---- Bank ----

FMOD_RESULT Bank::loadSampleData()
{
    // Nothing is loaded at this point: the call only confirms that the handle is live.
    // unloadSampleData likewise frees nothing.
    return lookup(this, Kind::Bank, &Runtime::banks) ? FMOD_OK : FMOD_ERR_INVALID_HANDLE;
}

FMOD_RESULT Bank::unloadSampleData()
{
    return lookup(this, Kind::Bank, &Runtime::banks) ? FMOD_OK : FMOD_ERR_INVALID_HANDLE;
}

FMOD_RESULT Bank::unload()
{
    // unloadBank works by slot, so lookup is asked for the slot and its record pointer is only
    // tested, not kept across the unload.
    uint32_t slot = 0;
    if (!lookup(this, Kind::Bank, &Runtime::banks, &slot))
        return FMOD_ERR_INVALID_HANDLE;
    runtime()->unloadBank(slot);
    return FMOD_OK;
}

// Counts the bank's events whose slots are still filled, the same ones getEventList hands out. The
// bus and VCA pairs below follow this pattern with their own tables.
FMOD_RESULT Bank::getEventCount(int* count) const
{
    zero(count);
    const BankRec* b = lookup(this, Kind::Bank, &Runtime::banks);
    if (!b)
        return FMOD_ERR_INVALID_HANDLE;
    if (!count)
        return FMOD_ERR_INVALID_PARAM;
    *count = liveCount(runtime()->events, b->events);
    return FMOD_OK;
}

FMOD_RESULT Bank::getEventList(EventDescription** array, int capacity, int* count) const
{
    zero(count);
    const BankRec* b = lookup(this, Kind::Bank, &Runtime::banks);
    if (!b)
        return FMOD_ERR_INVALID_HANDLE;
    return fillList(Kind::Event, runtime()->events, b->events, array, capacity, count);
}

FMOD_RESULT Bank::getBusCount(int* count) const
{
    zero(count);
    const BankRec* b = lookup(this, Kind::Bank, &Runtime::banks);
    if (!b)
        return FMOD_ERR_INVALID_HANDLE;
    if (!count)
        return FMOD_ERR_INVALID_PARAM;
    *count = liveCount(runtime()->buses, b->buses);
    return FMOD_OK;
}

FMOD_RESULT Bank::getBusList(Bus** array, int capacity, int* count) const
{
    zero(count);
    const BankRec* b = lookup(this, Kind::Bank, &Runtime::banks);
    if (!b)
        return FMOD_ERR_INVALID_HANDLE;
    return fillList(Kind::Bus, runtime()->buses, b->buses, array, capacity, count);
}

FMOD_RESULT Bank::getVCACount(int* count) const
{
    zero(count);
    const BankRec* b = lookup(this, Kind::Bank, &Runtime::banks);
    if (!b)
        return FMOD_ERR_INVALID_HANDLE;
    if (!count)
        return FMOD_ERR_INVALID_PARAM;
    *count = liveCount(runtime()->vcas, b->vcas);
    return FMOD_OK;
}

FMOD_RESULT Bank::getVCAList(VCA** array, int capacity, int* count) const
{
    zero(count);
    const BankRec* b = lookup(this, Kind::Bank, &Runtime::banks);
    if (!b)
        return FMOD_ERR_INVALID_HANDLE;
    return fillList(Kind::Vca, runtime()->vcas, b->vcas, array, capacity, count);
}

// ---- EventDescription ----

FMOD_RESULT EventDescription::createInstance(EventInstance** instance)
{
    zero(instance);
    uint32_t slot = 0;
    EventRec* ev = lookup(this, Kind::Event, &Runtime::events, &slot);
    if (!ev)
        return FMOD_ERR_INVALID_HANDLE;
    // Checked before anything is created: without a place for the handle the caller could never
    // reach the new instance.
    if (!instance)
        return FMOD_ERR_INVALID_PARAM;
    Runtime* rt = runtime();
    // A full table is refused before the record is built, so a failure leaves neither the table
    // nor the event's list changed.
    if (rt->instances.full())
        return FMOD_ERR_MEMORY;
    auto rec = std::make_unique<InstanceRec>();
    // The event is kept as a bare slot without its generation. Later calls read
    // events.at(inst->event) without a null test, so the event's slot must stay filled by the same
    // event for as long as the instance lives.
    rec->event = slot;
    // A zero orientation would not pass validAttributes, so the instance begins with a usable one:
    // forward along +Z, up along +Y.
    rec->attributes.forward = {0.0f, 0.0f, 1.0f};
    rec->attributes.up = {0.0f, 1.0f, 0.0f};
    // One value for each event parameter, in the event's order. The index from findParameter is
    // used on both arrays, so this order must be kept.
    for (const ParameterData& p : ev->data.parameters)
        rec->parameters.push_back(p.defaultValue);
    const uint32_t s = rt->instances.add(std::move(rec));
    // The event lists its instances by slot; getInstanceCount, getInstanceList and
    // releaseAllInstances work from this list.
    ev->instances.push_back(s);
    *instance = handleOf<EventInstance>(Kind::Instance, rt->instances, s);
    return FMOD_OK;
}

FMOD_RESULT EventDescription::getID(FMOD_GUID* id) const
{
    zero(id);
    const EventRec* ev = lookup(this, Kind::Event, &Runtime::events);
    if (!ev)
        return FMOD_ERR_INVALID_HANDLE;
    if (!id)
        return FMOD_ERR_INVALID_PARAM;
    *id = ev->data.guid;
    return FMOD_OK;
}

FMOD_RESULT EventDescription::getPath(char* path, int size, int* retrieved) const
{
    zero(retrieved);
    const EventRec* ev = lookup(this, Kind::Event, &Runtime::events);
    if (!ev)
    {
        // A stale handle still leaves a valid empty string, so a caller that ignores the result
        // does not print an uninitialized buffer. The size test keeps the terminator from being
        // written into a buffer of no length.
        if (path && size > 0)
            path[0] = '\0';
        return FMOD_ERR_INVALID_HANDLE;
    }
    return copyPath(ev->data.path, path, size, retrieved);
}

FMOD_RESULT EventDescription::getLength(int* lengthMs) const
{
    zero(lengthMs);
    const EventRec* ev = lookup(this, Kind::Event, &Runtime::events);
    if (!ev)
        return FMOD_ERR_INVALID_HANDLE;
    if (!lengthMs)
        return FMOD_ERR_INVALID_PARAM;
    *lengthMs = ev->lengthMs;
    return FMOD_OK;
}

// Either pointer may be null, and even both, unlike getLength, which insists on its single one.
FMOD_RESULT EventDescription::getMinMaxDistance(float* minDistance, float* maxDistance) const
{
    zero(minDistance);
    zero(maxDistance);
    const EventRec* ev = lookup(this, Kind::Event, &Runtime::events);
    if (!ev)
        return FMOD_ERR_INVALID_HANDLE;
    if (minDistance)
        *minDistance = ev->data.minDistance;
    if (maxDistance)
        *maxDistance = ev->data.maxDistance;
    return FMOD_OK;
}

FMOD_RESULT EventDescription::isOneshot(bool* oneshot) const
{
    zero(oneshot);
    const EventRec* ev = lookup(this, Kind::Event, &Runtime::events);
    if (!ev)
        return FMOD_ERR_INVALID_HANDLE;
    if (!oneshot)
        return FMOD_ERR_INVALID_PARAM;
    *oneshot = ev->data.oneshot && !ev->data.loop;
    return FMOD_OK;
}

FMOD_RESULT EventDescription::is3D(bool* is3D) const
{
    zero(is3D);
    const EventRec* ev = lookup(this, Kind::Event, &Runtime::events);
    if (!ev)
        return FMOD_ERR_INVALID_HANDLE;
    if (!is3D)
        return FMOD_ERR_INVALID_PARAM;
    *is3D = ev->data.is3D;
    return FMOD_OK;
}

FMOD_RESULT EventDescription::getInstanceCount(int* count) const
{
    zero(count);
    const EventRec* ev = lookup(this, Kind::Event, &Runtime::events);
    if (!ev)
        return FMOD_ERR_INVALID_HANDLE;
    if (!count)
        return FMOD_ERR_INVALID_PARAM;
    *count = int(ev->instances.size());
    return FMOD_OK;
}

FMOD_RESULT EventDescription::getInstanceList(EventInstance** array, int capacity, int* count) const
{
    zero(count);
    const EventRec* ev = lookup(this, Kind::Event, &Runtime::events);
    if (!ev)
        return FMOD_ERR_INVALID_HANDLE;
    return fillList(Kind::Instance, runtime()->instances, ev->instances, array, capacity, count);
}

FMOD_RESULT EventDescription::loadSampleData()
{
    return lookup(this, Kind::Event, &Runtime::events) ? FMOD_OK : FMOD_ERR_INVALID_HANDLE;
}

// Only marks the instances, as EventInstance::release does for one. It neither stops them nor
// removes them from the list, so the list stays stable during the loop.
FMOD_RESULT EventDescription::releaseAllInstances()
{
    const EventRec* ev = lookup(this, Kind::Event, &Runtime::events);
    if (!ev)
        return FMOD_ERR_INVALID_HANDLE;
    for (uint32_t s : ev->instances)
        if (InstanceRec* inst = runtime()->instances.at(s))
            inst->released = true;
    return FMOD_OK;
}

FMOD_RESULT EventDescription::getParameterDescriptionCount(int* count) const
{
    zero(count);
    const EventRec* ev = lookup(this, Kind::Event, &Runtime::events);
    if (!ev)
        return FMOD_ERR_INVALID_HANDLE;
    if (!count)
        return FMOD_ERR_INVALID_PARAM;
    *count = int(ev->parameterViews.size());
    return FMOD_OK;
}

// The index is zero-based and must lie below the description count; a negative one is refused
// before the cast to size_t. The parameter is zeroed even when the index is refused.
FMOD_RESULT EventDescription::getParameterDescriptionByIndex(int index,
                                                             FMOD_STUDIO_PARAMETER_DESCRIPTION* parameter) const
{
    zero(parameter);
    const EventRec* ev = lookup(this, Kind::Event, &Runtime::events);
    if (!ev)
        return FMOD_ERR_INVALID_HANDLE;
    if (!parameter || index < 0 || size_t(index) >= ev->parameterViews.size())
        return FMOD_ERR_INVALID_PARAM;
    *parameter = ev->parameterViews[size_t(index)];
    return FMOD_OK;
}

FMOD_RESULT EventDescription::getUserPropertyCount(int* count) const
{
    zero(count);
    const EventRec* ev = lookup(this, Kind::Event, &Runtime::events);
    if (!ev)
        return FMOD_ERR_INVALID_HANDLE;
    if (!count)
        return FMOD_ERR_INVALID_PARAM;
    *count = int(ev->propertyViews.size());
    return FMOD_OK;
}

FMOD_RESULT EventDescription::getUserPropertyByIndex(int index, FMOD_STUDIO_USER_PROPERTY* property) const
{
    // Done with memset and not zero() because the record holds a union: T{} need only set its
    // first member, an int, while memset also clears the full width of stringvalue.
    if (property)
        std::memset(static_cast<void*>(property), 0, sizeof *property);
    const EventRec* ev = lookup(this, Kind::Event, &Runtime::events);
    if (!ev)
        return FMOD_ERR_INVALID_HANDLE;
    if (!property || index < 0 || size_t(index) >= ev->propertyViews.size())
        return FMOD_ERR_INVALID_PARAM;
    *property = ev->propertyViews[size_t(index)];
    return FMOD_OK;
}

// ---- EventInstance ----

bool EventInstance::isValid() const
{
    // True as long as the slot still holds this instance, whether it is playing, stopped or
    // already marked released.
    return lookup(this, Kind::Instance, &Runtime::instances) != nullptr;
}

// Reserves a voice, picks a sound and marks the instance as starting. No playback begins in this
// call; needsStart leaves that to later processing. Calling it again restarts the instance with
// the voice it already holds.
FMOD_RESULT EventInstance::start()
{
    InstanceRec* inst = lookup(this, Kind::Instance, &Runtime::instances);
    if (!inst)
        return FMOD_ERR_INVALID_HANDLE;
    Runtime* rt = runtime();
    EventRec* ev = rt->events.at(inst->event);
    // A negative voice means none is held. An event without sounds needs none and still starts.
    // The voice is taken before any state changes, which lets a failed start leave the playback
    // state alone.
    if (!ev->sounds.empty() && inst->voice < 0)
    {
        inst->voice = rt->allocateVoice();
        if (inst->voice < 0)
            return FMOD_ERR_CHANNEL_ALLOC; // no stealing: the instance stays as it was
    }
    // Each start draws again, with both ends of the range included: three sounds give 0, 1 or 2
    // with equal chance, and the same one may come twice running. With a single sound no random
    // number is used.
    if (ev->sounds.size() > 1)
        inst->sound = std::uniform_int_distribution<size_t>(0, ev->sounds.size() - 1)(rt->random());
    inst->needsStart = true;
    inst->state = FMOD_STUDIO_PLAYBACK_STARTING;
    return FMOD_OK;
}

// Moves the playback state; the voice is not given back here. Stopping an already stopped instance
// succeeds and keeps the update number recorded by the first stop.
FMOD_RESULT EventInstance::stop(FMOD_STUDIO_STOP_MODE mode)
{
    InstanceRec* inst = lookup(this, Kind::Instance, &Runtime::instances);
    if (!inst)
        return FMOD_ERR_INVALID_HANDLE;
    if (mode != FMOD_STUDIO_STOP_ALLOWFADEOUT && mode != FMOD_STUDIO_STOP_IMMEDIATE)
        return FMOD_ERR_INVALID_PARAM;
    if (inst->state == FMOD_STUDIO_PLAYBACK_STOPPED)
        return FMOD_OK;
    // An instance that never reached PLAYING has nothing to fade.
    if (mode == FMOD_STUDIO_STOP_IMMEDIATE || inst->state == FMOD_STUDIO_PLAYBACK_STARTING)
    {
        inst->state = FMOD_STUDIO_PLAYBACK_STOPPED;
        // Records at which update the instance stopped, which the state alone cannot tell.
        inst->stoppedAtUpdate = runtime()->updateCount();
    }
    else if (inst->state != FMOD_STUDIO_PLAYBACK_STOPPING)
    {
        inst->state = FMOD_STUDIO_PLAYBACK_STOPPING;
        inst->fadeStarted = false;
    }
    return FMOD_OK;
}

// Sets a mark and nothing more: the handle stays valid after this call and a playing instance is
// not stopped by it.
FMOD_RESULT EventInstance::release()
{
    InstanceRec* inst = lookup(this, Kind::Instance, &Runtime::instances);
    if (!inst)
        return FMOD_ERR_INVALID_HANDLE;
    inst->released = true;
    return FMOD_OK;
}

FMOD_RESULT EventInstance::getPlaybackState(FMOD_STUDIO_PLAYBACK_STATE* state) const
{
    // zero() would not do here, because 0 is FMOD_STUDIO_PLAYBACK_PLAYING: a stale handle would
    // then look like a playing instance.
    if (state)
        *state = FMOD_STUDIO_PLAYBACK_STOPPED;
    const InstanceRec* inst = lookup(this, Kind::Instance, &Runtime::instances);
    if (!inst)
        return FMOD_ERR_INVALID_HANDLE;
    if (!state)
        return FMOD_ERR_INVALID_PARAM;
    *state = inst->state;
    return FMOD_OK;
}

FMOD_RESULT EventInstance::getDescription(EventDescription** description) const
{
    zero(description);
    const InstanceRec* inst = lookup(this, Kind::Instance, &Runtime::instances);
    if (!inst)
        return FMOD_ERR_INVALID_HANDLE;
    if (!description)
        return FMOD_ERR_INVALID_PARAM;
    *description = handleOf<EventDescription>(Kind::Event, runtime()->events, inst->event);
    return FMOD_OK;
}

// Converts mixer frames to milliseconds in floating point and drops the fraction: kMixRate frames
// give 1000, half as many give 500.
FMOD_RESULT EventInstance::getTimelinePosition(int* positionMs) const
{
    zero(positionMs);
    const InstanceRec* inst = lookup(this, Kind::Instance, &Runtime::instances);
    if (!inst)
        return FMOD_ERR_INVALID_HANDLE;
    if (!positionMs)
        return FMOD_ERR_INVALID_PARAM;
    *positionMs = int(inst->positionFrames * 1000.0 / kMixRate);
    return FMOD_OK;
}

// No cost is measured: a live instance reports zeros with FMOD_OK.
FMOD_RESULT EventInstance::getCPUUsage(unsigned int* exclusive, unsigned int* inclusive) const
{
    zero(exclusive);
    zero(inclusive);
    return lookup(this, Kind::Instance, &Runtime::instances) ? FMOD_OK : FMOD_ERR_INVALID_HANDLE;
}

// The record is replaced as a whole or not at all; after a refusal the instance keeps its former
// position and orientation.
FMOD_RESULT EventInstance::set3DAttributes(const FMOD_3D_ATTRIBUTES* attributes)
{
    InstanceRec* inst = lookup(this, Kind::Instance, &Runtime::instances);
    if (!inst)
        return FMOD_ERR_INVALID_HANDLE;
    if (!attributes)
        return FMOD_ERR_INVALID_PARAM;
    if (!validAttributes(*attributes))
        return FMOD_ERR_INVALID_VECTOR;
    inst->attributes = *attributes;
    return FMOD_OK;
}

FMOD_RESULT EventInstance::setVolume(float volume)
{
    InstanceRec* inst = lookup(this, Kind::Instance, &Runtime::instances);
    if (!inst)
        return FMOD_ERR_INVALID_HANDLE;
    // NaN needs the explicit test because NaN < 0 is false. Negative volumes are refused, not
    // clamped, while values above 1 are accepted as gain.
    if (!std::isfinite(volume) || volume < 0.0f)
        return FMOD_ERR_INVALID_PARAM;
    inst->volume = volume;
    return FMOD_OK;
}

FMOD_RESULT EventInstance::setPitch(float pitch)
{
    InstanceRec* inst = lookup(this, Kind::Instance, &Runtime::instances);
    if (!inst)
        return FMOD_ERR_INVALID_HANDLE;
    // The accepted range is above 0 up to and including 100. Zero is refused too, unlike for
    // volume.
    if (!std::isfinite(pitch) || pitch <= 0.0f || pitch > 100.0f)
        return FMOD_ERR_INVALID_PARAM;
    inst->pitch = pitch;
    return FMOD_OK;
}

// Searches only the parameters of the instance's own event; a global parameter has to be read
// through System. Both out-pointers are optional and get the same stored value.
FMOD_RESULT EventInstance::getParameterByName(const char* name, float* value, float* finalValue) const
{
    zero(value);
    zero(finalValue);
    const InstanceRec* inst = lookup(this, Kind::Instance, &Runtime::instances);
    if (!inst)
        return FMOD_ERR_INVALID_HANDLE;
    size_t index = 0;
    if (!findParameter(runtime()->events.at(inst->event)->data.parameters, name, &index))
        return FMOD_ERR_NOT_FOUND;
    if (value)
        *value = inst->parameters[index];
    if (finalValue)
        *finalValue = inst->parameters[index];
    return FMOD_OK;
}

FMOD_RESULT EventInstance::setParameterByName(const char* name, float value, bool)
{
    InstanceRec* inst = lookup(this, Kind::Instance, &Runtime::instances);
    if (!inst)
        return FMOD_ERR_INVALID_HANDLE;
    size_t index = 0;
    const ParameterData* p = findParameter(runtime()->events.at(inst->event)->data.parameters, name, &index);
    if (!p)
        return FMOD_ERR_NOT_FOUND;
    return setValue(*p, value, inst->parameters[index]);
}

// Avoids the string comparisons of the by-name call. Both halves of the id must match, and the
// write goes through setValue under the same range, read-only and rounding rules.
FMOD_RESULT EventInstance::setParameterByID(FMOD_STUDIO_PARAMETER_ID id, float value, bool)
{
    InstanceRec* inst = lookup(this, Kind::Instance, &Runtime::instances);
    if (!inst)
        return FMOD_ERR_INVALID_HANDLE;
    const std::vector<ParameterData>& list = runtime()->events.at(inst->event)->data.parameters;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].id.data1 == id.data1 && list[i].id.data2 == id.data2)
            return setValue(list[i], value, inst->parameters[i]);
    return FMOD_ERR_NOT_FOUND;
}

// ---- Bus and VCA ----

FMOD_RESULT Bus::getPath(char* path, int size, int* retrieved) const
{
    zero(retrieved);
    const BusRec* b = lookup(this, Kind::Bus, &Runtime::buses);
    if (!b)
    {
        if (path && size > 0)
            path[0] = '\0';
        return FMOD_ERR_INVALID_HANDLE;
    }
    return copyPath(b->data.path, path, size, retrieved);
}

// The first value is the bus's own setting as given to setVolume; the final one is worked out by
// the runtime for this slot and generation. Either pointer may be null.
FMOD_RESULT Bus::getVolume(float* volume, float* finalVolume) const
{
    zero(volume);
    zero(finalVolume);
    uint32_t slot = 0;
    const BusRec* b = lookup(this, Kind::Bus, &Runtime::buses, &slot);
    if (!b)
        return FMOD_ERR_INVALID_HANDLE;
    if (volume)
        *volume = b->volume;
    if (finalVolume)
        *finalVolume = runtime()->busFinalVolume(slot, runtime()->buses.generation(slot));
    return FMOD_OK;
}

FMOD_RESULT Bus::setVolume(float volume)
{
    BusRec* b = lookup(this, Kind::Bus, &Runtime::buses);
    if (!b)
        return FMOD_ERR_INVALID_HANDLE;
    if (!std::isfinite(volume) || volume < 0.0f)
        return FMOD_ERR_INVALID_PARAM;
    b->volume = volume;
    return FMOD_OK;
}

FMOD_RESULT VCA::getPath(char* path, int size, int* retrieved) const
{
    zero(retrieved);
    const VcaRec* c = lookup(this, Kind::Vca, &Runtime::vcas);
    if (!c)
    {
        if (path && size > 0)
            path[0] = '\0';
        return FMOD_ERR_INVALID_HANDLE;
    }
    return copyPath(c->data.path, path, size, retrieved);
}

// Unlike a bus, a VCA has no separately computed final volume: both results are its own setting.
FMOD_RESULT VCA::getVolume(float* volume, float* finalVolume) const
{
    zero(volume);
    zero(finalVolume);
    const VcaRec* c = lookup(this, Kind::Vca, &Runtime::vcas);
    if (!c)
        return FMOD_ERR_INVALID_HANDLE;
    if (volume)
        *volume = c->volume;
    if (finalVolume)
        *finalVolume = c->volume;
    return FMOD_OK;
}

FMOD_RESULT VCA::setVolume(float volume)
{
    VcaRec* c = lookup(this, Kind::Vca, &Runtime::vcas);
    if (!c)
        return FMOD_ERR_INVALID_HANDLE;
    // The same limits as for buses and instances: finite and not negative, with no upper bound. A
    // refused value leaves the current volume in place.
    if (!std::isfinite(volume) || volume < 0.0f)
        return FMOD_ERR_INVALID_PARAM;
    c->volume = volume;
    return FMOD_OK;
}

} // namespace FMOD::Studio
