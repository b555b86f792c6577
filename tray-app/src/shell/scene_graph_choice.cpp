/*
 * Selects Qt Quick's software renderer when a short-lived OpenGL context cannot be made or reports
 * a software rasteriser. choose_scene_graph_backend first gives way to a backend set in the
 * environment and to platforms other than xcb and wayland, which spares them the cost of the
 * probe.
 */
#include "shell/scene_graph_choice.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace tembrix::app_ui {

bool is_software_rasterizer(std::string_view renderer) {
    std::string lower(renderer);
    // tolower is undefined for negative values, which a plain char can hold, hence the unsigned
    // char.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::ranges::any_of(std::initializer_list<std::string_view>{"llvmpipe", "softpipe", "swrast"},
                               [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

std::optional<std::string> gl_renderer_name() {
    QOpenGLContext context;
    if (!context.create()) return std::nullopt;
    // A context can only be made current on a surface, and this one needs no window on screen.
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    std::optional<std::string> name;
    // Copied while the context is current, since the text belongs to it.
    if (text != nullptr) name = std::string(text);
    context.doneCurrent();
    return name;
}

void choose_scene_graph_backend() {
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") || !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND")) return;
    const QString platform = QGuiApplication::platformName();
    if (!platform.startsWith(QLatin1String("xcb")) && !platform.startsWith(QLatin1String("wayland"))) return;
    const auto renderer = gl_renderer_name();
    if (!renderer || is_software_rasterizer(*renderer)) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
}

}  // namespace tembrix::app_ui
