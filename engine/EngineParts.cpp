/*
 * Builds the parts and hands each one references to those it works with; the port map form first
 * turns the map into a device opener.
 */
#include "engine/EngineParts.h"

#include "link/PortDevices.h"

namespace flash {

EngineParts::EngineParts(LoaderView& view, Clock& clock, const PortMap& ports)
    : EngineParts(view, clock, portDevices(ports)) {}

// Each part takes references to members declared before it, so the order in the header must follow
// these dependencies.
EngineParts::EngineParts(LoaderView& view, Clock& clock, LineOpener devices)
    : view(view), clock(clock), messages(view), progress(view, clock), port(std::move(devices)),
      lights(port, clock), link(port, messages, clock, trace),
      discovery(port, config, link, lights, view, messages),
      upload(port, link, progress, stop, view, messages, clock),
      load(link, upload, messages, clock, trace),
      interpreter(config, link, load, port, stop, view, messages, clock, trace),
      reader(interpreter, stop, view, messages, clock, trace) {}

} // namespace flash
