#pragma once

#include "ModelScene.h"

#include <QFutureWatcher>
#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <QPoint>

#include <memory>

namespace lindric {

// A turntable view of one model file: the file is read off the main thread,
// then drawn lit from the camera in one grey (or its own colours). Dragging
// orbits around the model, the wheel moves closer or away.
class ModelViewer : public QOpenGLWidget, protected QOpenGLFunctions {
    Q_OBJECT
public:
    ModelViewer(const QString& path, ModelScene::Style style, QWidget* parent = nullptr);
    ~ModelViewer() override;

    bool isLoaded() const { return m_loaded; }
    const ModelScene& scene() const { return m_scene; }
    ModelCamera camera() const { return m_camera; }

signals:
    // The file has been read (successfully or not) and the scene is shown.
    void loaded();

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void takeScene(ModelScene scene);
    void upload();
    void orbit(float degreesAround, float degreesUp);

    QFutureWatcher<ModelScene> m_watcher;
    ModelScene m_scene;
    ModelCamera m_camera;
    bool m_loaded = false;
    bool m_uploaded = false;
    QOpenGLShaderProgram m_program;
    QOpenGLBuffer m_vertexBuffer{QOpenGLBuffer::VertexBuffer};
    QOpenGLBuffer m_indexBuffer{QOpenGLBuffer::IndexBuffer};
    int m_indexCount = 0;
    QPoint m_lastMouse;
};

} // namespace lindric
