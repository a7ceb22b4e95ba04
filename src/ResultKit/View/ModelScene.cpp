#include "ModelScene.h"

#include "Platform/FileKinds/FileKinds.h"

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <QFile>

#include <cmath>
#include <limits>

namespace lindric {

float ModelScene::size() const
{
    if (isEmpty())
        return 0.f;
    const QVector3D extent = maximum - minimum;
    return std::max({std::abs(extent.x()), std::abs(extent.y()), std::abs(extent.z())});
}

ModelCamera ModelScene::camera() const
{
    float s = size();
    if (!(s > 0.f) || !std::isfinite(s))
        s = 1.f;
    const QVector3D c = isEmpty() ? QVector3D() : centre();
    ModelCamera camera;
    camera.target = c;
    camera.position = c + QVector3D(0.9f, 0.8f, 1.3f) * s;
    camera.farPlane = 20.f * s;
    camera.nearPlane = s / 100.f;
    return camera;
}

ModelScene ModelScene::load(const QString& path, Style style)
{
    ModelScene scene;
    const QString extension = FileKind::extensionOf(path).toLower();
    if (extension.startsWith(QLatin1StringView("usd"))) {
        scene.error = QStringLiteral("USD files can't be drawn here.");
        return scene;
    }

    Assimp::Importer importer;
    importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
    // Faces meeting at more than 60° keep a crease.
    importer.SetPropertyFloat(AI_CONFIG_PP_GSN_MAX_SMOOTHING_ANGLE, 60.f);
    unsigned flags = aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_PreTransformVertices
                     | aiProcess_SortByPType | aiProcess_GenSmoothNormals;
    if (style == Style::turntable)
        flags |= aiProcess_ForceGenNormals;
    const aiScene* source = importer.ReadFile(QFile::encodeName(path).constData(), flags);
    if (!source || !source->mRootNode) {
        scene.error = QString::fromUtf8(importer.GetErrorString());
        return scene;
    }

    const bool turn = style == Style::turntable;
    const auto place = [turn](const aiVector3D& v) {
        // A quarter turn about x (−90°): z-up files stand upright.
        return turn ? QVector3D(v.x, v.z, -v.y) : QVector3D(v.x, v.y, v.z);
    };

    size_t vertexCount = 0, indexCount = 0;
    for (unsigned m = 0; m < source->mNumMeshes; ++m) {
        vertexCount += source->mMeshes[m]->mNumVertices;
        indexCount += size_t(source->mMeshes[m]->mNumFaces) * 3;
    }
    scene.vertices.reserve(qsizetype(vertexCount * 9));
    scene.indices.reserve(qsizetype(indexCount));
    constexpr float inf = std::numeric_limits<float>::infinity();
    QVector3D lo(inf, inf, inf), hi(-inf, -inf, -inf);

    for (unsigned m = 0; m < source->mNumMeshes; ++m) {
        const aiMesh* mesh = source->mMeshes[m];
        if (!(mesh->mPrimitiveTypes & aiPrimitiveType_TRIANGLE))
            continue;
        QVector3D colour(grey, grey, grey);
        if (!turn && mesh->mMaterialIndex < source->mNumMaterials) {
            const aiMaterial* material = source->mMaterials[mesh->mMaterialIndex];
            aiColor4D c;
            if (material->Get(AI_MATKEY_BASE_COLOR, c) == AI_SUCCESS
                || material->Get(AI_MATKEY_COLOR_DIFFUSE, c) == AI_SUCCESS)
                colour = QVector3D(c.r, c.g, c.b);
        }
        const quint32 base = quint32(scene.vertices.size() / 9);
        for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
            const QVector3D p = place(mesh->mVertices[v]);
            const QVector3D n = mesh->mNormals ? place(mesh->mNormals[v]).normalized() : QVector3D(0, 1, 0);
            lo = QVector3D(std::min(lo.x(), p.x()), std::min(lo.y(), p.y()), std::min(lo.z(), p.z()));
            hi = QVector3D(std::max(hi.x(), p.x()), std::max(hi.y(), p.y()), std::max(hi.z(), p.z()));
            scene.vertices << p.x() << p.y() << p.z() << n.x() << n.y() << n.z() << colour.x() << colour.y()
                           << colour.z();
        }
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace& face = mesh->mFaces[f];
            if (face.mNumIndices != 3)
                continue;
            scene.indices << base + face.mIndices[0] << base + face.mIndices[1] << base + face.mIndices[2];
        }
    }
    if (scene.indices.isEmpty()) {
        scene.vertices.clear();
        scene.error = QStringLiteral("The file holds no surfaces.");
        return scene;
    }
    scene.triangles = scene.indices.size() / 3;
    scene.minimum = lo;
    scene.maximum = hi;
    return scene;
}

} // namespace lindric
