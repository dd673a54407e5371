#include "plot/FaceScene.h"

#include "runtime/ErrorEntries.h"

FaceScene::FaceScene() {
    uncle("FaceScene not built");
}
