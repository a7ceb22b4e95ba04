/*
 * Writes two simple solids as text, an STL box and an OBJ tetrahedron, for the tests that load or
 * draw models; both functions return false when the file cannot be opened.
 */
#pragma once
// Small model files written by the tests.
#include <QFile>
#include <QString>
#include <QTextStream>

namespace testmodels {

// An ASCII STL box from (0,0,0) to (sx,sy,sz).
inline bool writeBoxStl(const QString& path, double sx, double sy, double sz)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QTextStream out(&file);
    // Corners 0 to 3 are the bottom, 4 to 7 the top above them in the same order.
    const double v[8][3] = {{0, 0, 0}, {sx, 0, 0}, {sx, sy, 0}, {0, sy, 0},
                            {0, 0, sz}, {sx, 0, sz}, {sx, sy, sz}, {0, sy, sz}};
    // Two triangles for each side, wound counter-clockwise as seen from outside.
    const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                              {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    out << "solid box\n";
    for (const auto& f : faces) {
        // The normals are written as zero, so a reader has to derive them from the winding.
        out << " facet normal 0 0 0\n  outer loop\n";
        for (int i : f)
            out << "   vertex " << v[i][0] << ' ' << v[i][1] << ' ' << v[i][2] << '\n';
        out << "  endloop\n endfacet\n";
    }
    out << "endsolid box\n";
    return true;
}

// An OBJ tetrahedron of edge about `s` around the origin.
inline bool writeTetraObj(const QString& path, double s)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QTextStream out(&file);
    // The points are alternate corners of a cube of side 2s; face indices start at 1.
    out << "v " << s << " " << s << " " << s << "\n"
        << "v " << -s << " " << -s << " " << s << "\n"
        << "v " << -s << " " << s << " " << -s << "\n"
        << "v " << s << " " << -s << " " << -s << "\n"
        << "f 1 2 3\nf 1 4 2\nf 1 3 4\nf 2 4 3\n";
    return true;
}

} // namespace testmodels
