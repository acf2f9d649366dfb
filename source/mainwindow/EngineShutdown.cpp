/*
 * Ends a lone engine on the calling thread and several on one thread each; an empty list does
 * nothing. The observer is copied once, before any thread starts.
 */
#include "mainwindow/EngineShutdown.h"

#include "engine/MorovantaApi.h"

#include <thread>

namespace {

// Set and read on the GUI thread only; the ending threads get a copy.
std::function<void(CMorovantaApi*)>& EndObserver()
{
    static std::function<void(CMorovantaApi*)> observer;
    return observer;
}

} // namespace

void SetEngineEndObserverForTesting(std::function<void(CMorovantaApi*)> observer)
{
    EndObserver() = std::move(observer);
}

void DestroyEnginesTogether(const std::vector<CMorovantaApi*>& engines)
{
    const std::function<void(CMorovantaApi*)> observer = EndObserver();
    auto end = [observer](CMorovantaApi* engine) {
        if (observer)
            observer(engine);
        engine->Destroy();
    };
    if (engines.size() == 1) {
        end(engines.front());
        return;
    }
    std::vector<std::thread> ending;
    ending.reserve(engines.size());
    for (CMorovantaApi* engine : engines)
        ending.emplace_back(end, engine);
    // Every thread must be joined before the vector goes: destroying a joinable std::thread
    // terminates the program.
    for (std::thread& thread : ending)
        thread.join();
}
