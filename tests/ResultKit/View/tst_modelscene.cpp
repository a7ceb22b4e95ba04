/*
 * Checks what ModelScene makes of a model file and where its camera stands. The load tests write
 * small files and look at bounds, normals, colours and errors. The camera tests fill in the bounds
 * by hand, so the framing is checked without any file.
 */
#include "ResultKit/View/ModelScene.h"

#include "models.h"

#include <QTemporaryDir>
#include <QTest>

using namespace lindric;

class TestModelScene : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void turntableStandsZUpModelsUpright()
    {
        const QString path = m_dir.path() + "/tower.stl";
        QVERIFY(testmodels::writeBoxStl(path, 1, 1, 2));
        const ModelScene scene = ModelScene::load(path, ModelScene::Style::turntable);
        QVERIFY2(!scene.isEmpty(), qPrintable(scene.error));
        QCOMPARE(scene.triangles, 12);
        // The 2-unit height along z now runs along y; y turned into −z.
        QCOMPARE(scene.maximum - scene.minimum, QVector3D(1, 2, 1));
        // The turn maps (x, y, z) to (x, z, -y): y from 0 to 1 becomes z from 0 to -1, which is
        // why the minimum has -1 there.
        QCOMPARE(scene.minimum, QVector3D(0, 0, -1));
        // The size is the longest side, here 2 out of 1, 2 and 1.
        QCOMPARE(scene.size(), 2.f);
        // Every vertex is grey and has a unit normal.
        for (qsizetype i = 0; i < scene.vertices.size(); i += 9) {
            // A vertex takes nine floats, hence the step of 9: the normal is at offsets 3 to 5 and
            // the colour starts at 6.
            QCOMPARE(QVector3D(scene.vertices[i + 3], scene.vertices[i + 4], scene.vertices[i + 5]).length(), 1.f);
            QCOMPARE(scene.vertices[i + 6], ModelScene::grey);
        }
    }

    void ownLookKeepsOrientation()
    {
        const QString path = m_dir.path() + "/tower.obj";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A single triangle, flat in y and 3 high along z; the bounds below show that this style
        // does not turn it.
        file.write("v 0 0 0\nv 1 0 0\nv 0 0 3\nf 1 2 3\n");
        file.close();
        const ModelScene scene = ModelScene::load(path, ModelScene::Style::ownLook);
        QVERIFY(!scene.isEmpty());
        QCOMPARE(scene.maximum - scene.minimum, QVector3D(1, 0, 3));
    }

    void camera_data()
    {
        QTest::addColumn<float>("size");
        QTest::newRow("two units") << 2.f;
        QTest::newRow("a hundredth of a unit") << 0.01f;
        QTest::newRow("a kilometre") << 1000.f;
    }
    void camera()
    {
        QFETCH(float, size);
        ModelScene scene;
        scene.triangles = 1;
        scene.minimum = QVector3D(1, 1, 1);
        scene.maximum = QVector3D(1, 1, 1) + QVector3D(size, size / 2, size / 4);
        const ModelCamera camera = scene.camera();
        const QVector3D centre = scene.centre();
        QCOMPARE(camera.target, centre);
        // Dividing by the size makes the offset the same for each row, so one set of numbers fits
        // a tiny and a huge model.
        const QVector3D offset = (camera.position - centre) / size;
        QVERIFY(qFuzzyCompare(offset, QVector3D(0.9f, 0.8f, 1.3f)));
        QVERIFY(qFuzzyCompare(camera.farPlane, 20 * size));
        // The near plane scales with the model, so small models are not clipped.
        QVERIFY(qFuzzyCompare(camera.nearPlane, size / 100));
        // The camera is about 1.77 sizes from the centre, which leaves about 0.77 after taking off
        // one size; the near plane at 0.01 lies well in front of that.
        QVERIFY(camera.nearPlane < (camera.position - centre).length() - size);
    }

    void sizeZeroIsFramedAsOneUnit()
    {
        ModelScene point;
        point.triangles = 1;
        point.minimum = point.maximum = QVector3D(5, 5, 5);
        const ModelCamera camera = point.camera();
        // With no extent the size is taken as 1, so the camera is at 5 + 0.9, 5 + 0.8 and 5 + 1.3.
        QCOMPARE(camera.position, QVector3D(5.9f, 5.8f, 6.3f));
        QCOMPARE(camera.farPlane, 20.f);
        QVERIFY(camera.nearPlane > 0);
        // Even a scene with nothing in it must give usable planes: near above zero and far beyond
        // near.
        const ModelCamera empty = ModelScene().camera();
        QVERIFY(empty.nearPlane > 0 && empty.farPlane > empty.nearPlane);
    }

    void unreadableFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("garbage stl") << "bad.stl" << QByteArray("not a model");
        QTest::newRow("missing") << "missing.obj" << QByteArray();
        QTest::newRow("usd") << "scene.usdz" << QByteArray("PK");
    }
    void unreadableFiles()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        const QString path = m_dir.path() + u'/' + name;
        // Empty content means that the file is not written, which is how the missing row works.
        if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        const ModelScene scene = ModelScene::load(path, ModelScene::Style::turntable);
        QVERIFY(scene.isEmpty());
        QVERIFY(!scene.error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestModelScene)
#include "tst_modelscene.moc"
