#pragma once

#include <QList>
#include <QString>
#include <QVector3D>

namespace lindric {

// A camera looking at a point.
struct ModelCamera {
    QVector3D position;
    QVector3D target;
    float nearPlane = 0.01f;
    float farPlane = 100.f;
    float fieldOfView = 60.f; // vertical, in degrees
};

// A model file turned into one triangle list, ready to draw.
struct ModelScene {
    // How the file is shown: `turntable` turns it from z-up to y-up (except
    // USD, which keeps its orientation) and paints every surface one grey;
    // `ownLook` keeps the file's orientation and its materials' colours.
    enum class Style { turntable, ownLook };

    // Per vertex: position (3), normal (3), colour (3).
    QList<float> vertices;
    QList<quint32> indices;
    QVector3D minimum, maximum; // bounding box in scene space
    QString error;              // why the file could not be loaded; empty on success
    qsizetype triangles = 0;    // kept when the lists are handed to the graphics card

    bool isEmpty() const { return triangles == 0; }
    QVector3D centre() const { return (minimum + maximum) / 2; }
    // The largest extent along x, y and z (0 for an empty scene).
    float size() const;
    // The starting camera: up, right and in front of the centre, with its far
    // plane at 20 sizes and its near plane at a hundredth of a size. A model of
    // size 0 is framed as if it were one unit across.
    ModelCamera camera() const;

    static constexpr float grey = 0.82f;
    static constexpr float roughness = 0.55f;

    // Reads a model file with assimp; safe to call off the main thread.
    static ModelScene load(const QString& path, Style style);
};

} // namespace lindric
