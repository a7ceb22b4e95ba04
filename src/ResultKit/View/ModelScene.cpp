/*
 * Reads a model file through assimp into one interleaved vertex list and one index list, and
 * derives a size and a starting camera from their bounding box. load() places each mesh, picks its
 * colour, then either copies the file's normals or has appendCreased() compute new ones. All
 * meshes share the two lists, so each mesh's indices are offset by the number of vertices already
 * there. A failed load leaves the triangle count at 0, which is what isEmpty() tests, and sets the
 * error text.
 */
#include "ModelScene.h"

#include "Platform/FileKinds/FileKinds.h"

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <QFile>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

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
    // Written as !(s > 0) so that NaN is caught along with 0. Without a usable size the near and
    // far planes would coincide or be meaningless.
    if (!(s > 0.f) || !std::isfinite(s))
        s = 1.f;
    const QVector3D c = isEmpty() ? QVector3D() : centre();
    ModelCamera camera;
    camera.target = c;
    // The offset is about 1.77 sizes long. For a size of 2 the camera stands (1.8, 1.6, 2.6) from
    // the centre, with planes at 0.02 and 40.
    camera.position = c + QVector3D(0.9f, 0.8f, 1.3f) * s;
    camera.farPlane = 20.f * s;
    camera.nearPlane = s / 100.f;
    return camera;
}

namespace {

// Coordinates are compared exactly, so corners that differ by even a rounding error stay separate
// points.
struct PositionKey {
    float x, y, z;
    bool operator==(const PositionKey&) const = default;
};
struct PositionHash {
    size_t operator()(const PositionKey& k) const noexcept
    {
        uint32_t bits[3];
        std::memcpy(bits, &k, sizeof bits);
        return (size_t(bits[0]) * 73856093u) ^ (size_t(bits[1]) * 19349663u) ^ (size_t(bits[2]) * 83492791u);
    }
};

// Appends one mesh's triangles to the scene with smooth vertex normals: the
// normals of faces meeting at a point are averaged (by area) unless they differ
// by more than 60°, which keeps the edge a crease.
void appendCreased(ModelScene& scene, const std::vector<QVector3D>& positions,
                   const std::vector<std::array<quint32, 3>>& faces, const QVector3D& colour)
{
    // Weld corners that share a position.
    std::unordered_map<PositionKey, quint32, PositionHash> ids;
    ids.reserve(positions.size());
    std::vector<quint32> idOf(positions.size());
    std::vector<QVector3D> welded;
    welded.reserve(positions.size() / 2 + 1);
    for (size_t i = 0; i < positions.size(); ++i) {
        const QVector3D& p = positions[i];
        // try_emplace keeps the id of a position seen before; a new one gets the next index in
        // `welded`, which the push below fills.
        auto [it, inserted] = ids.try_emplace(PositionKey{p.x(), p.y(), p.z()}, quint32(welded.size()));
        if (inserted)
            welded.push_back(p);
        idOf[i] = it->second;
    }

    const size_t faceCount = faces.size();
    std::vector<QVector3D> weighted(faceCount), unit(faceCount);
    // Counts are stored one place up so that the running sums turn them into row starts: 3, 1, 2
    // faces are held as 0, 3, 1, 2 and become 0, 3, 4, 6.
    std::vector<quint32> count(welded.size() + 1, 0);
    for (size_t f = 0; f < faceCount; ++f) {
        const QVector3D& a = welded[idOf[faces[f][0]]];
        const QVector3D& b = welded[idOf[faces[f][1]]];
        const QVector3D& c = welded[idOf[faces[f][2]]];
        // The length of the cross product is twice the triangle's area, so summing these unscaled
        // vectors weights each face by its area.
        weighted[f] = QVector3D::crossProduct(b - a, c - a);
        unit[f] = weighted[f].normalized();
        for (quint32 corner : faces[f])
            ++count[idOf[corner] + 1];
    }
    // Faces around each welded position (compressed rows).
    for (size_t i = 1; i < count.size(); ++i)
        count[i] += count[i - 1];
    std::vector<quint32> around(count.back());
    // Holds the next free slot of each row. It is a copy because `count` must keep the row starts
    // for the loop that reads the rows.
    std::vector<quint32> fill(count.begin(), count.end() - 1);
    for (size_t f = 0; f < faceCount; ++f)
        for (quint32 corner : faces[f])
            around[fill[idOf[corner]]++] = quint32(f);

    constexpr quint32 none = std::numeric_limits<quint32>::max();
    // Heads of one linked list per welded position, chained through nextOut, of the vertices
    // already written for it. Their numbers count from `base`, the first vertex of this mesh.
    std::vector<quint32> firstOut(welded.size(), none);
    std::vector<quint32> nextOut;
    const quint32 base = quint32(scene.vertices.size() / 9);
    quint32 made = 0;
    for (size_t f = 0; f < faceCount; ++f) {
        for (quint32 corner : faces[f]) {
            const quint32 id = idOf[corner];
            QVector3D sum;
            for (quint32 i = count[id]; i < count[id + 1]; ++i) {
                const quint32 other = around[i];
                // The cosine of 60° is 0.5. At a cube's corner the neighbouring sides meet at 90°
                // and give 0, so each side keeps its own normal and the cube ends with 24 vertices
                // for its 8 points.
                if (QVector3D::dotProduct(unit[other], unit[f]) >= 0.5f)
                    sum += weighted[other];
            }
            QVector3D n = sum.normalized();
            // A face without area has a zero unit normal, matches no face and sums to nothing; it
            // gets an upward normal so that the shader never normalises a zero vector from here.
            if (n.isNull())
                n = unit[f].isNull() ? QVector3D(0, 1, 0) : unit[f];
            quint32 out = none;
            for (quint32 o = firstOut[id]; o != none; o = nextOut[o]) {
                const qsizetype at = qsizetype(base + o) * 9 + 3;
                // Reuses a vertex whose normal lies within 0.0001 of this one, so smooth areas
                // share vertices. Position needs no check, as the list belongs to one point, and
                // colour is the same for the whole mesh.
                if ((QVector3D(scene.vertices[at], scene.vertices[at + 1], scene.vertices[at + 2]) - n).lengthSquared()
                    < 1e-8f) {
                    out = o;
                    break;
                }
            }
            if (out == none) {
                out = made++;
                nextOut.push_back(firstOut[id]);
                firstOut[id] = out;
                const QVector3D& p = welded[id];
                scene.vertices << p.x() << p.y() << p.z() << n.x() << n.y() << n.z() << colour.x() << colour.y()
                               << colour.z();
            }
            scene.indices << base + out;
        }
    }
}

} // namespace

ModelScene ModelScene::load(const QString& path, Style style)
{
    ModelScene scene;
    const QString extension = FileKind::extensionOf(path).toLower();
    if (extension.startsWith(QLatin1StringView("usd"))) {
        scene.error = QStringLiteral("USD files can't be drawn here.");
        return scene;
    }

    Assimp::Importer importer;
    // With SortByPType, mixed meshes are split by primitive type and those of points or lines are
    // dropped. PreTransformVertices bakes the node transforms into the vertices, which is why the
    // loops below can walk the mesh array without the node tree.
    importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
    const unsigned flags = aiProcess_Triangulate | aiProcess_PreTransformVertices | aiProcess_SortByPType;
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

    for (unsigned m = 0; m < source->mNumMeshes; ++m) {
        const aiMesh* mesh = source->mMeshes[m];
        if (!(mesh->mPrimitiveTypes & aiPrimitiveType_TRIANGLE))
            continue;
        QVector3D colour(grey, grey, grey);
        if (!turn && mesh->mMaterialIndex < source->mNumMaterials) {
            const aiMaterial* material = source->mMaterials[mesh->mMaterialIndex];
            aiColor4D c;
            // The base colour is preferred, then the diffuse colour; a material with neither
            // leaves the mesh grey.
            if (material->Get(AI_MATKEY_BASE_COLOR, c) == AI_SUCCESS
                || material->Get(AI_MATKEY_COLOR_DIFFUSE, c) == AI_SUCCESS)
                colour = QVector3D(c.r, c.g, c.b);
        }
        std::vector<QVector3D> positions(mesh->mNumVertices);
        for (unsigned v = 0; v < mesh->mNumVertices; ++v)
            positions[v] = place(mesh->mVertices[v]);
        std::vector<std::array<quint32, 3>> faces;
        faces.reserve(mesh->mNumFaces);
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace& face = mesh->mFaces[f];
            if (face.mNumIndices == 3)
                faces.push_back({face.mIndices[0], face.mIndices[1], face.mIndices[2]});
        }
        // The turntable look ignores normals in the file and always computes its own.
        if (turn || !mesh->HasNormals()) {
            appendCreased(scene, positions, faces, colour);
            continue;
        }
        // The file's own normals.
        const quint32 base = quint32(scene.vertices.size() / 9);
        // Vertices are copied in file order and none is skipped, so a face index stays right once
        // `base` is added.
        for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
            const QVector3D& p = positions[v];
            const QVector3D n = place(mesh->mNormals[v]).normalized();
            scene.vertices << p.x() << p.y() << p.z() << n.x() << n.y() << n.z() << colour.x() << colour.y()
                           << colour.z();
        }
        for (const auto& face : faces)
            scene.indices << base + face[0] << base + face[1] << base + face[2];
    }
    // Checks indices, not vertices: a mesh can bring points without a single usable triangle. Past
    // this test there is at least one vertex, so the infinite starting bounds get replaced.
    if (scene.indices.isEmpty()) {
        scene.vertices.clear();
        scene.error = QStringLiteral("The file holds no surfaces.");
        return scene;
    }
    constexpr float inf = std::numeric_limits<float>::infinity();
    QVector3D lo(inf, inf, inf), hi(-inf, -inf, -inf);
    for (qsizetype i = 0; i < scene.vertices.size(); i += 9) {
        const QVector3D p(scene.vertices[i], scene.vertices[i + 1], scene.vertices[i + 2]);
        lo = QVector3D(std::min(lo.x(), p.x()), std::min(lo.y(), p.y()), std::min(lo.z(), p.z()));
        hi = QVector3D(std::max(hi.x(), p.x()), std::max(hi.y(), p.y()), std::max(hi.z(), p.z()));
    }
    // Set last, on success only; from here on the scene no longer counts as empty.
    scene.triangles = scene.indices.size() / 3;
    scene.minimum = lo;
    scene.maximum = hi;
    return scene;
}

} // namespace lindric
