// Which scene graph draws the app's Qt Quick windows. Where OpenGL is a software rasteriser
// (Mesa's llvmpipe, softpipe or swrast, as on a virtual X server or a machine without a GPU
// driver), Qt Quick's own software renderer draws the same views for a fraction of the CPU and
// memory; so does a machine with no OpenGL at all, where the GL renderer could not start.
#pragma once

#include <optional>
#include <string_view>

namespace tembrix::app_ui {

// Whether a GL_RENDERER text names a software rasteriser.
[[nodiscard]] bool is_software_rasterizer(std::string_view renderer);

// The GL_RENDERER of the default OpenGL context; none when no context can be made.
[[nodiscard]] std::optional<std::string> gl_renderer_name();

// Reads the renderer once and, for a software one, sets Qt Quick's software backend. Call after
// the application object exists and before the first Qt Quick window. A backend the user chose
// (QT_QUICK_BACKEND, QSG_RHI_BACKEND) is left alone, and so are platforms without a screen.
void choose_scene_graph_backend();

}  // namespace tembrix::app_ui
