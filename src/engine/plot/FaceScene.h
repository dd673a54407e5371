#pragma once
/// A 3-D picture of triangular faces drawn far to near. A plot keeps one for
/// its 3-D grid redraws, so the record is declared with the plot records;
/// filling and drawing a scene belong to the face-scene code.

/// The scene of a plot; owned by the plot that keeps it.
class FaceScene {
public:
    /// "FaceScene not built" until the face-scene code exists.
    FaceScene();
    FaceScene(const FaceScene&) = delete;
    FaceScene& operator=(const FaceScene&) = delete;
    ~FaceScene() = default;
};
