// The MK Quorvel panel: the effect's controls in their own units, the
// numeric ones keyframable, Blend Mode as a list, and the jitter's seed.
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

Shotcut.KeyframableFilter {
    id: panel

    // One keyframable control: its label, slider and spinner, reset and
    // keyframes buttons, bound to the MLT property `name`. `ui` is this
    // panel (an inline component does not see the ids around it).
    component ControlRow: RowLayout {
        id: row

        property Item ui
        property string name
        property alias label: caption.text
        property alias minimumValue: slider.minimumValue
        property alias maximumValue: slider.maximumValue
        property alias decimals: slider.decimals
        property alias stepSize: slider.stepSize
        property alias suffix: slider.suffix
        property real defaultValue

        // A property never set holds the effect's default, not 0.
        function refresh(position) {
            slider.value = filter.get(row.name) === '' ? row.defaultValue : filter.getDouble(row.name, position);
            keyframes.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(row.name) > 0;
        }

        function enable(enabled) {
            slider.enabled = enabled;
        }

        function update() {
            row.ui.updateFilter(row.name, slider.value, keyframes, null);
        }

        Label {
            id: caption

            Layout.preferredWidth: 120
            horizontalAlignment: Text.AlignRight
        }

        Shotcut.SliderSpinner {
            id: slider

            Layout.fillWidth: true
            onValueChanged: row.ui.updateFilter(row.name, slider.value, keyframes, row.ui.getPosition())
        }

        Shotcut.UndoButton {
            onClicked: slider.value = row.defaultValue
        }

        Shotcut.KeyframesButton {
            id: keyframes

            onToggled: {
                row.ui.enableControls(true);
                row.ui.toggleKeyframes(keyframes.checked, row.name, slider.value);
            }
        }
    }

    readonly property var rows: [frameDelayRow, pixelSizeRow, fpsOverrideRow, rgbShiftRow, verticalJitterRow, scanlineOpacityRow]
    readonly property var blendModes: ['normal', 'add', 'screen']

    function setControls() {
        var position = getPosition();
        blockUpdate = true;
        for (var i in rows)
            rows[i].refresh(position);
        blendModeCombo.currentIndex = Math.max(0, blendModes.indexOf(String(filter.get('blend_mode')).toLowerCase()));
        seedSpinner.value = filter.getDouble('seed');
        blockUpdate = false;
        enableControls(isSimpleKeyframesActive());
    }

    function enableControls(enabled) {
        for (var i in rows)
            rows[i].enable(enabled);
    }

    function updateSimpleKeyframes() {
        setControls();
        for (var i in rows)
            rows[i].update();
    }

    keyframableParameters: ['frame_delay', 'pixel_size', 'fps_override', 'rgb_shift', 'vertical_jitter', 'scanline_opacity']
    startValues: [3, 1.2, 25, 1.1, 0, 28]
    middleValues: [3, 1.2, 25, 1.1, 0, 28]
    endValues: [3, 1.2, 25, 1.1, 0, 28]
    width: 420
    height: 330
    Component.onCompleted: {
        if (filter.isNew) {
            for (var i in rows)
                filter.set(rows[i].name, rows[i].defaultValue);
            filter.set('blend_mode', 'normal');
            filter.set('seed', 0);
            filter.savePreset(preset.parameters);
        }
        setControls();
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8

        RowLayout {
            Label {
                text: qsTr('Preset')
                Layout.preferredWidth: 120
                horizontalAlignment: Text.AlignRight
            }

            Shotcut.Preset {
                id: preset

                Layout.fillWidth: true
                parameters: panel.keyframableParameters.concat(['blend_mode', 'seed'])
                onBeforePresetLoaded: resetSimpleKeyframes()
                onPresetSelected: {
                    setControls();
                    initializeSimpleKeyframes();
                }
            }
        }

        ControlRow {
            id: frameDelayRow

            ui: panel
            name: 'frame_delay'
            label: qsTr('Frame Delay')
            minimumValue: 0
            maximumValue: 15
            decimals: 0
            stepSize: 1
            suffix: qsTr(' frames')
            defaultValue: 3
        }

        RowLayout {
            Label {
                text: qsTr('Blend Mode')
                Layout.preferredWidth: 120
                horizontalAlignment: Text.AlignRight
            }

            Shotcut.ComboBox {
                id: blendModeCombo

                implicitWidth: 180
                model: [qsTr('Normal'), qsTr('Add'), qsTr('Screen')]
                onActivated: filter.set('blend_mode', blendModes[index])
            }

            Item {
                Layout.fillWidth: true
            }
        }

        ControlRow {
            id: pixelSizeRow

            ui: panel
            name: 'pixel_size'
            label: qsTr('Pixel Size')
            minimumValue: 1
            maximumValue: 10
            decimals: 1
            stepSize: 0.1
            suffix: qsTr(' px')
            defaultValue: 1.2
        }

        ControlRow {
            id: fpsOverrideRow

            ui: panel
            name: 'fps_override'
            label: qsTr('FPS Override')
            minimumValue: 1
            maximumValue: 60
            decimals: 2
            stepSize: 1
            suffix: qsTr(' fps')
            defaultValue: 25
        }

        ControlRow {
            id: rgbShiftRow

            ui: panel
            name: 'rgb_shift'
            label: qsTr('RGB Shift')
            minimumValue: 0
            maximumValue: 50
            decimals: 1
            stepSize: 0.1
            suffix: qsTr(' px')
            defaultValue: 1.1
        }

        ControlRow {
            id: verticalJitterRow

            ui: panel
            name: 'vertical_jitter'
            label: qsTr('Vertical Jitter')
            minimumValue: 0
            maximumValue: 50
            decimals: 1
            stepSize: 0.1
            suffix: qsTr(' rows')
            defaultValue: 0
        }

        ControlRow {
            id: scanlineOpacityRow

            ui: panel
            name: 'scanline_opacity'
            label: qsTr('Scanline Opacity')
            minimumValue: 0
            maximumValue: 100
            decimals: 0
            stepSize: 1
            suffix: ' %'
            defaultValue: 28
        }

        RowLayout {
            Label {
                text: qsTr('Seed')
                Layout.preferredWidth: 120
                horizontalAlignment: Text.AlignRight
            }

            // Shotcut's spin boxes count in 32-bit signed integers.
            Shotcut.DoubleSpinBox {
                id: seedSpinner

                implicitWidth: 180
                from: 0
                to: 2147483647
                decimals: 0
                stepSize: 1
                onValueModified: filter.set('seed', value)
            }

            Item {
                Layout.fillWidth: true
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }

    Connections {
        function onChanged() {
            setControls();
        }

        function onInChanged() {
            updateSimpleKeyframes();
        }

        function onOutChanged() {
            updateSimpleKeyframes();
        }

        function onAnimateInChanged() {
            updateSimpleKeyframes();
        }

        function onAnimateOutChanged() {
            updateSimpleKeyframes();
        }

        function onPropertyChanged(name) {
            setControls();
        }

        target: filter
    }

    Connections {
        function onPositionChanged() {
            setControls();
        }

        target: producer
    }
}
