#include "mainwindow/EngineShutdown.h"

#include "engine/MorovantaApi.h"

#include <thread>

void DestroyEnginesTogether(const std::vector<CMorovantaApi*>& engines)
{
    if (engines.size() == 1) {
        engines.front()->Destroy();
        return;
    }
    std::vector<std::thread> ending;
    ending.reserve(engines.size());
    for (CMorovantaApi* engine : engines)
        ending.emplace_back([engine] { engine->Destroy(); });
    for (std::thread& thread : ending)
        thread.join();
}
