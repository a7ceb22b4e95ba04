/*
 * Shows a model in an OpenGL widget and lets the mouse orbit and zoom around it. The constructor
 * starts ModelScene::load() on the thread pool; when it finishes, takeScene() stores the result on
 * the widget's thread and asks for a repaint. The first paint after that uploads the lists to the
 * graphics card and frees the copies in memory, so later paints rely on the kept index count and
 * triangle count. Orbiting and zooming change only the camera position, never the buffers.
 */
#include "ModelViewer.h"

#include <QMatrix4x4>
#include <QPainter>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>
#include <QtMath>

namespace lindric {
namespace {

// Positions reach the shader already in world space, so there is no model matrix and normals pass
// through unchanged.
const char* vertexShader = R"(
attribute highp vec3 position;
attribute highp vec3 normal;
attribute mediump vec3 colour;
uniform highp mat4 viewProjection;
varying highp vec3 worldPosition;
varying highp vec3 worldNormal;
varying mediump vec3 albedo;
void main() {
    worldPosition = position;
    worldNormal = normal;
    albedo = colour;
    gl_Position = viewProjection * vec4(position, 1.0);
}
)";

// A physically based surface (GGX, no metal) lit by one light at the camera
// and a little ambient light.
const char* fragmentShader = R"(
varying highp vec3 worldPosition;
varying highp vec3 worldNormal;
varying mediump vec3 albedo;
uniform highp vec3 eye;
uniform mediump float roughness;
void main() {
    highp vec3 n = normalize(worldNormal);
    highp vec3 v = normalize(eye - worldPosition);
    if (dot(n, v) < 0.0) n = -n;
    highp vec3 l = v;
    highp vec3 h = normalize(l + v);
    highp float nl = max(dot(n, l), 0.0);
    highp float nv = max(dot(n, v), 0.001);
    highp float nh = max(dot(n, h), 0.0);
    highp float a = roughness * roughness;
    highp float a2 = a * a;
    highp float q = nh * nh * (a2 - 1.0) + 1.0;
    highp float d = a2 / (3.14159265 * q * q);
    highp float k = (roughness + 1.0) * (roughness + 1.0) / 8.0;
    highp float g = (nl / (nl * (1.0 - k) + k)) * (nv / (nv * (1.0 - k) + k));
    highp float f = 0.04 + 0.96 * pow(clamp(1.0 - dot(h, v), 0.0, 1.0), 5.0);
    highp vec3 base = pow(albedo, vec3(2.2));
    highp vec3 diffuse = (1.0 - f) * base / 3.14159265;
    highp vec3 specular = vec3(d * g * f / (4.0 * nl * nv + 0.0001));
    highp vec3 light = (diffuse + specular) * nl * 3.14159265 + base * 0.18;
    gl_FragColor = vec4(pow(light, vec3(1.0 / 2.2)), 1.0);
}
)";

// Multisampling smooths the model's edges on a graphics card, but a software
// rasteriser pays for it on every frame, several times over (a fresh view
// took hundreds of milliseconds longer to show): there the model is drawn
// without it. The renderer is asked once per run.
int multisamples()
{
    // A static initialised by a lambda: the throwaway context is built on the first call and the
    // answer reused. If no context can be made current, the answer is 4.
    static const int samples = [] {
        QOffscreenSurface surface;
        surface.create();
        QOpenGLContext context;
        context.setShareContext(QOpenGLContext::globalShareContext());
        if (!context.create() || !context.makeCurrent(&surface))
            return 4;
        // glGetString needs a current context and may return null, hence the order here and the
        // empty fallback.
        const auto* text = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
        const QByteArray renderer = QByteArray(text ? text : "").toLower();
        context.doneCurrent();
        const bool software = renderer.contains("llvmpipe") || renderer.contains("softpipe")
                              || renderer.contains("swrast") || renderer.contains("software");
        return software ? 0 : 4;
    }();
    return samples;
}

} // namespace

ModelViewer::ModelViewer(const QString& path, ModelScene::Style style, QWidget* parent) : QOpenGLWidget(parent)
{
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    // The format has to be set before the widget creates its context, so the renderer is asked
    // here, not in initializeGL().
    format.setSamples(multisamples());
    format.setDepthBufferSize(24);
    setFormat(format);
    setMinimumSize(64, 64);
    // The scene is still empty, which gives the camera for a size of 1; orbit and zoom therefore
    // have valid values while the file loads.
    m_camera = m_scene.camera();
    // Connected before setFuture() so that a load that finishes at once is not missed. The job
    // captures copies of its arguments and never touches the widget.
    connect(&m_watcher, &QFutureWatcher<ModelScene>::finished, this, [this] { takeScene(m_watcher.result()); });
    m_watcher.setFuture(QtConcurrent::run([path, style] { return ModelScene::load(path, style); }));
}

ModelViewer::~ModelViewer()
{
    // The load may still be running and is not waited for; disconnecting keeps its result from
    // reaching a viewer that is being destroyed.
    m_watcher.disconnect(this);
    // Buffers can only be deleted while their context is current.
    makeCurrent();
    m_vertexBuffer.destroy();
    m_indexBuffer.destroy();
    doneCurrent();
}

void ModelViewer::takeScene(ModelScene scene)
{
    m_scene = std::move(scene);
    m_camera = m_scene.camera();
    m_loaded = true;
    // Only marks the data as pending: the context need not be current here, whereas it is in
    // paintGL(), which does the upload.
    m_uploaded = false;
    update();
    // Emitted after a failed load too; the scene's error tells the difference.
    emit loaded();
}

void ModelViewer::initializeGL()
{
    initializeOpenGLFunctions();
    m_program.addShaderFromSourceCode(QOpenGLShader::Vertex, vertexShader);
    m_program.addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentShader);
    // Locations take effect at linking, so they are bound first. The numbers 0, 1 and 2 are also
    // the order of the fields in a vertex, which the loop in paintGL() relies on.
    m_program.bindAttributeLocation("position", 0);
    m_program.bindAttributeLocation("normal", 1);
    m_program.bindAttributeLocation("colour", 2);
    m_program.link();
    m_vertexBuffer.create();
    m_indexBuffer.create();
    m_uploaded = false;
}

void ModelViewer::upload()
{
    m_vertexBuffer.bind();
    m_vertexBuffer.allocate(m_scene.vertices.constData(), int(m_scene.vertices.size() * sizeof(float)));
    m_indexBuffer.bind();
    m_indexBuffer.allocate(m_scene.indices.constData(), int(m_scene.indices.size() * sizeof(quint32)));
    // Kept separately because the list is emptied below. The scene's triangle count is left alone,
    // so isEmpty() stays false and painting goes on.
    m_indexCount = int(m_scene.indices.size());
    m_uploaded = true;
    // The scene's data now lives on the graphics card.
    m_scene.vertices = {};
    m_scene.indices.resize(0);
    m_scene.indices.squeeze();
}

// Nothing to do: QOpenGLWidget sets the viewport, and paintGL() works out the projection from the
// current size each time.
void ModelViewer::resizeGL(int, int) {}

void ModelViewer::paintGL()
{
    const QColor background = palette().color(QPalette::Window);
    glClearColor(background.redF(), background.greenF(), background.blueF(), 1.f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!m_loaded)
        return;
    if (m_scene.isEmpty()) {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(rect().adjusted(24, 24, -24, -24), Qt::AlignCenter | Qt::TextWordWrap,
                         tr("This model couldn't be read.") + u'\n' + m_scene.error);
        return;
    }
    if (!m_uploaded)
        upload();
    if (m_indexCount == 0 || !m_program.isLinked())
        return;

    // Enabled on each paint, since painting with QPainter can change the OpenGL state.
    glEnable(GL_DEPTH_TEST);
    QMatrix4x4 projection;
    // The height is at least 1 here to avoid dividing by zero.
    projection.perspective(m_camera.fieldOfView, float(width()) / std::max(1, height()), m_camera.nearPlane,
                           m_camera.farPlane);
    QMatrix4x4 view;
    view.lookAt(m_camera.position, m_camera.target, QVector3D(0, 1, 0));

    m_program.bind();
    m_program.setUniformValue("viewProjection", projection * view);
    m_program.setUniformValue("eye", m_camera.position);
    m_program.setUniformValue("roughness", ModelScene::roughness);
    m_vertexBuffer.bind();
    m_indexBuffer.bind();
    const int stride = 9 * sizeof(float);
    for (int attribute = 0; attribute < 3; ++attribute) {
        m_program.enableAttributeArray(attribute);
        // Each vertex takes 36 bytes, with position at byte 0, normal at 12 and colour at 24. The
        // call refers to the vertex buffer bound above.
        m_program.setAttributeBuffer(attribute, GL_FLOAT, attribute * 3 * sizeof(float), 3, stride);
    }
    // With an index buffer bound, the null pointer means an offset of 0 into it.
    glDrawElements(GL_TRIANGLES, m_indexCount, GL_UNSIGNED_INT, nullptr);
    for (int attribute = 0; attribute < 3; ++attribute)
        m_program.disableAttributeArray(attribute);
    m_program.release();
}

void ModelViewer::orbit(float degreesAround, float degreesUp)
{
    QVector3D offset = m_camera.position - m_camera.target;
    const float radius = offset.length();
    if (radius <= 0.f)
        return;
    // Azimuth is measured from +z towards +x. Subtracting moves the camera against the drag, so
    // the model seems to follow the pointer: from (0, 0, 5), 90 degrees leads to (-5, 0, 0).
    float azimuth = qRadiansToDegrees(std::atan2(offset.x(), offset.z())) - degreesAround;
    // Rounding can push the ratio just past 1, where asin would give NaN.
    float elevation = qRadiansToDegrees(std::asin(std::clamp(offset.y() / radius, -1.f, 1.f))) + degreesUp;
    // Straight above or below, the line of sight would be parallel to the up vector given to
    // lookAt() and the view would be undefined.
    elevation = std::clamp(elevation, -89.f, 89.f);
    const float a = qDegreesToRadians(azimuth), e = qDegreesToRadians(elevation);
    offset = QVector3D(std::cos(e) * std::sin(a), std::sin(e), std::cos(e) * std::cos(a)) * radius;
    m_camera.position = m_camera.target + offset;
    update();
}

void ModelViewer::mousePressEvent(QMouseEvent* event)
{
    m_lastMouse = event->position().toPoint();
}

void ModelViewer::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPoint now = event->position().toPoint();
    const QPoint delta = now - m_lastMouse;
    // Moved along with each event, so every step turns by the latest movement only, at half a
    // degree per pixel.
    m_lastMouse = now;
    orbit(delta.x() * 0.5f, delta.y() * 0.5f);
}

void ModelViewer::wheelEvent(QWheelEvent* event)
{
    // An ordinary wheel notch is 120 units. Each notch forward leaves 90% of the distance, so two
    // leave 81%.
    const float steps = event->angleDelta().y() / 120.f;
    if (steps == 0.f)
        return;
    const QVector3D offset = m_camera.position - m_camera.target;
    const float factor = std::pow(0.9f, steps);
    // The limits come from the planes, which are set by the model's size: for a size of 1 the
    // distance stays between 0.02 and 10. It can't reach 0, where the direction to the camera
    // would be lost.
    const float radius = std::clamp(offset.length() * factor, m_camera.nearPlane * 2, m_camera.farPlane * 0.5f);
    m_camera.position = m_camera.target + offset.normalized() * radius;
    update();
    event->accept();
}

} // namespace lindric
