#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

class CSocketLayer;

// States of sockets and layers.
inline constexpr int SOCKSTATE_NONE = 0;        // no handle
inline constexpr int SOCKSTATE_UNCONNECTED = 1; // created, not connected
inline constexpr int SOCKSTATE_CONNECTING = 2;  // connect or host look-up under way
inline constexpr int SOCKSTATE_LISTENING = 3;
inline constexpr int SOCKSTATE_CONNECTED = 4;
inline constexpr int SOCKSTATE_CLOSED = 5;   // the peer closed without error
inline constexpr int SOCKSTATE_ABORTED = 6;  // failed
inline constexpr int SOCKSTATE_ATTACHED = 7; // handle registered, state not yet known

// Kinds of layer events.
inline constexpr int LAYEREVT_STATE_CHANGED = 0;  // code: new state, value: old state
inline constexpr int LAYEREVT_LAYER_SPECIFIC = 1; // code and value: the layer's own

// A report of a layer to the socket that carries it, delivered in batches to
// CAsyncSocketEx::OnLayerEvent on the socket's thread.
//
// The text is the layer's heap copy and belongs to the event: a receiver that keeps it
// moves it out; whatever is left is freed with the event, so each text is freed
// exactly once.
struct CLayerEvent {
    CSocketLayer* layer = nullptr;
    int kind = LAYEREVT_STATE_CHANGED;
    int code = 0;
    std::intptr_t value = 0;
    std::unique_ptr<char[]> text;

    // A zero-terminated heap copy of a text, for the text field.
    static std::unique_ptr<char[]> CopyText(std::string_view source)
    {
        auto copy = std::make_unique<char[]>(source.size() + 1);
        std::memcpy(copy.get(), source.data(), source.size());
        copy[source.size()] = '\0';
        return copy;
    }
};
