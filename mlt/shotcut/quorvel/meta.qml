// MK Quorvel for Shotcut: the MLT filter service "quorvel" in Shotcut's
// filter list, with keyframes for its numeric controls. Shotcut reads the
// filters in qml/filters beside its own installation.
import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    type: Metadata.Filter
    name: qsTr('MK Quorvel')
    keywords: qsTr('glitch analogue analog vhs tape interlace scanlines rgb chromatic pixelate jitter', 'search keywords for the MK Quorvel video filter') + ' quorvel'
    mlt_service: 'quorvel'
    objectName: 'quorvel'
    qml: 'ui.qml'
    // The effect fetches other frames of its clip: it belongs on a clip.
    isClipOnly: true

    keyframes {
        allowAnimateIn: true
        allowAnimateOut: true
        simpleProperties: ['frame_delay', 'pixel_size', 'fps_override', 'rgb_shift', 'vertical_jitter', 'scanline_opacity']
        parameters: [
            Parameter {
                name: qsTr('Frame Delay')
                property: 'frame_delay'
                isCurve: true
                minimum: 0
                maximum: 15
            },
            Parameter {
                name: qsTr('Pixel Size')
                property: 'pixel_size'
                isCurve: true
                minimum: 1
                maximum: 10
            },
            Parameter {
                name: qsTr('FPS Override')
                property: 'fps_override'
                isCurve: true
                minimum: 1
                maximum: 60
            },
            Parameter {
                name: qsTr('RGB Shift')
                property: 'rgb_shift'
                isCurve: true
                minimum: 0
                maximum: 50
            },
            Parameter {
                name: qsTr('Vertical Jitter')
                property: 'vertical_jitter'
                isCurve: true
                minimum: 0
                maximum: 50
            },
            Parameter {
                name: qsTr('Scanline Opacity')
                property: 'scanline_opacity'
                isCurve: true
                minimum: 0
                maximum: 100
            }
        ]
    }
}
