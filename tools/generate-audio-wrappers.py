#!/usr/bin/env python3
"""Writes the audio engine's entry-point prototypes and the wrapper family from one table.

The wrapper family is about 370 operations that each call one engine function with the wrapper's
handle and check the result; writing each three times by hand (prototype, interface, class) invites
mismatches, so this table is the one place they are described. Run it after changing the table:

    python3 tools/generate-audio-wrappers.py

It rewrites source/lib/audio/Quelmar.Audio.FMOD.Lib.Functions.h, the interface modules
Quelmar.Audio.FMOD.Intf.*.h and the class modules Quelmar.Audio.FMOD.{ChannelGroup,SoundGroup,Channel,
Sound,DSP,Reverb3D,Geometry,System}.h/.cpp. The output is committed; the build does not run Python.
"""
import os
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
OUT = os.path.join(ROOT, 'source', 'lib', 'audio')

# ---- Types ----------------------------------------------------------------------------------------
# name: (C++ type in the wrapper, C type of an input, C type of an output, how a C value becomes C++,
#        how a C++ value becomes C)
TYPES = {
    'int': ('std::int32_t', 'int', 'int*', '{v}', '{v}'),
    'uint': ('std::uint32_t', 'unsigned int', 'unsigned int*', '{v}', '{v}'),
    'float': ('float', 'float', 'float*', '{v}', '{v}'),
    'bool': ('bool', 'FMOD_BOOL', 'FMOD_BOOL*', '{v} != 0', '{v} ? 1 : 0'),
    'ptr': ('void*', 'void*', 'void**', '{v}', '{v}'),
    'u64': ('std::uint64_t', 'unsigned long long', 'unsigned long long*', 'std::uint64_t({v})',
            '(unsigned long long)({v})'),
    'i64': ('std::int64_t', 'long long', 'long long*', 'std::int64_t({v})', '(long long)({v})'),
    'vec': ('TPoint3D', 'const FMOD_VECTOR*', 'FMOD_VECTOR*', 'ToPoint3D({v})', '&{tmp}'),
    'mode': ('std::uint32_t', 'FMOD_MODE', 'FMOD_MODE*', '{v}', '{v}'),
    'timeunit': ('std::uint32_t', 'FMOD_TIMEUNIT', 'FMOD_TIMEUNIT*', '{v}', '{v}'),
    'chmask': ('std::uint32_t', 'FMOD_CHANNELMASK', 'FMOD_CHANNELMASK*', '{v}', '{v}'),
}
# Enumerations travel as 32-bit integers in the wrapper, as the engine's own types in C.
ENUMS = ['FMOD_SOUND_TYPE', 'FMOD_SOUND_FORMAT', 'FMOD_OPENSTATE', 'FMOD_SPEAKERMODE', 'FMOD_DSP_TYPE',
         'FMOD_DSPCONNECTION_TYPE', 'FMOD_SOUNDGROUP_BEHAVIOR', 'FMOD_OUTPUTTYPE', 'FMOD_PLUGINTYPE',
         'FMOD_SPEAKER']
for e in ENUMS:
    TYPES[e] = ('std::int32_t', e, e + '*', 'std::int32_t({v})', '%s({v})' % e)


def cpp(t):
    return TYPES[t][0]


# ---- Records --------------------------------------------------------------------------------------
# Value records of the family: (name, fields); a field is (name, type) with the types above.
RECORDS = {
    'TQuelmarFMODLoopPoints': [('LoopStart', 'uint'), ('LoopStartType', 'uint'), ('LoopEnd', 'uint'),
                               ('LoopEndType', 'uint')],
    'TQuelmarFMODMixLevelsOutput': [(n, 'float') for n in ['FrontLeft', 'FrontRight', 'Center', 'LFE', 'SurroundLeft',
                                                            'SurroundRight', 'BackLeft', 'BackRight']],
    'TQuelmarFMOD3DMinMaxDistance': [('Min', 'float'), ('Max', 'float')],
    'TQuelmarFMOD3DAttributes': [('Pos', 'vec'), ('Velocity', 'vec'), ('Alt_Pan_Pos', 'vec')],
    'TQuelmarFMOD3DConeSettings': [('InsideConeAngle', 'float'), ('OutsideConeAngle', 'float'),
                                   ('OutsideVolume', 'float')],
    'TQuelmarFMOD3DOcclusion': [('DirectOcclusion', 'float'), ('ReverbOcclusion', 'float')],
    'TQuelmarFMOD3DDistanceFilter': [('Custom', 'bool'), ('CustomLevel', 'float'), ('CenterFreq', 'float')],
    'TQuelmarFMODDelay': [('DSPClock_Start', 'u64'), ('DSPClock_End', 'u64'), ('StopChannels', 'bool')],
    'TQuelmarFMODSoundDefaults': [('Frequency', 'float'), ('Priority', 'int')],
    'TQuelmarFMODSoundFormat': [('_Type', 'FMOD_SOUND_TYPE'), ('Format', 'FMOD_SOUND_FORMAT'), ('Channels', 'int'),
                                ('Bits', 'int')],
    'TQuelmarFMODSoundNumTags': [('NumTags', 'int'), ('NumTagsUpdated', 'int')],
    'TQuelmarFMODOpenState': [('OpenState', 'FMOD_OPENSTATE'), ('PercentBuffered', 'uint'), ('Starving', 'bool'),
                              ('DiskBusy', 'bool')],
    'TQuelmarFMODSyncPointInfo': [('Offset', 'uint'), ('OffsetType', 'uint')],
    'TQuelmarFMODWetDryMix': [('PreWet', 'float'), ('PostWet', 'float'), ('Dry', 'float')],
    'TQuelmarFMODChannelFormat': [('ChannelMask', 'chmask'), ('NumChannels', 'int'),
                                  ('Source_Speakermode', 'FMOD_SPEAKERMODE')],
    'TQuelmarFMOD3DReverbAttributes': [('Position', 'vec'), ('MinDistance', 'float'), ('MaxDistance', 'float')],
    'TQuelmarFMODOrientation': [('_Forward', 'vec'), ('Up', 'vec')],
    'TQuelmarFMODMaxPolygons': [('MaxPolygons', 'int'), ('MaxVertices', 'int')],
    'TQuelmarFMODPolygonAttributes': [('DirectOcclusion', 'float'), ('ReverbOcclusion', 'float'),
                                      ('DoubleSided', 'bool')],
    # The system's records.
    'TQuelmarFMODSoftwareFormat': [('SampleRate', 'int'), ('SpeakerMode', 'FMOD_SPEAKERMODE'),
                                   ('NumRawSpeakers', 'int')],
    'TQuelmarFMODDSPBufferSize': [('BufferLength', 'uint'), ('NumBuffers', 'int')],
    'TQuelmarFMODPluginInfo': [('PluginType', 'FMOD_PLUGINTYPE'), ('Version', 'uint')],
    'TQuelmarFMODStreamBufferSize': [('FileBufferSize', 'uint'), ('FileBufferSizeType', 'timeunit')],
    'TQuelmarFMOD3DSettings': [('DopplerScale', 'float'), ('DistanceFactor', 'float'), ('RolloffScale', 'float')],
    'TQuelmarFMODChannelsPlaying': [('Channels', 'int'), ('RealChannels', 'int')],
    'TQuelmarFMODCPUUsage': [('DSP', 'float'), ('Stream', 'float'), ('Geometry', 'float'), ('Update', 'float'),
                             ('Total', 'float')],
    'TQuelmarFMODFileUsage': [('SampleBytesRead', 'i64'), ('StreamBytesRead', 'i64'), ('OtherBytesRead', 'i64')],
    'TQuelmarFMODSoundRAM': [('CurrentAlloced', 'int'), ('MaxAlloced', 'int'), ('Total', 'int')],
    'TQuelmarFMODRecordNumDrivers': [('NumDrivers', 'int'), ('NumConnected', 'int')],
    'TQuelmarFMODGeometryOcclusion': [('Direct', 'float'), ('Reverb', 'float')],
}
# Records with fields the generic rules do not cover are written out by hand (see RECORD_TEXT).
RECORD_TEXT = {
    'TQuelmarFMODMixMatrix': '''struct TQuelmarFMODMixMatrix {
  std::array<float, 16> Matrix{}; // row-major levels, OutChannels rows of InChannels
  std::int32_t OutChannels = 0;
  std::int32_t InChannels = 0;
  std::int32_t InChannel_Hop = 0;
};''',
    'TQuelmarFMOD3DCustomRolloff': '''struct TQuelmarFMOD3DCustomRolloff {
  std::vector<TPoint3D> Points;
  std::int32_t NumPoints = 0;
};''',
    'TQuelmarFMODFadePoints': '''struct TQuelmarFMODFadePoints {
  std::uint32_t NumPoints = 0;
  std::vector<std::uint64_t> Point_DSPClock;
  std::vector<float> Point_Volume;
};''',
    'TQuelmarFMODDSPInfo': '''struct TQuelmarFMODDSPInfo {
  std::string Name;
  std::uint32_t Version = 0;
  std::int32_t Channels = 0;
  std::int32_t ConfigWidth = 0;
  std::int32_t ConfigHeight = 0;
};''',
    'TQuelmarFMODPolygon': '''struct TQuelmarFMODPolygon {
  float DirectOcclusion = 0;
  float ReverbOcclusion = 0;
  bool DoubleSided = false;
  std::int32_t NumVertices = 0;
  std::vector<TPoint3D> Vertices;
  std::vector<std::int32_t> PolygonIndex; // the first element receives the new polygon's index
};''',
    'TQuelmarFMOD3DListenerAttr': '''struct TQuelmarFMOD3DListenerAttr {
  TPoint3D Pos{0, 0, 0};
  TPoint3D Vel{0, 0, 0};
  TPoint3D _Forward{0, 0, 0};
  TPoint3D Up{0, 0, 0};

  static TQuelmarFMOD3DListenerAttr Create() { return {}; }
  static TQuelmarFMOD3DListenerAttr Create(const TPoint3D& APos, const TPoint3D& AVelocity,
                                           const TPoint3D& AForward, const TPoint3D& AUp)
  {
    return {APos, AVelocity, AForward, AUp};
  }
  // Forward (0, 0, -1) and up (0, -1, 0) unless given.
  static TQuelmarFMOD3DListenerAttr Create(const TPoint3D& APos, const TPoint3D& AVelocity)
  {
    return {APos, AVelocity, {0, 0, -1}, {0, -1, 0}};
  }
  static TQuelmarFMOD3DListenerAttr Create(const TPoint3D& APos) { return Create(APos, {0, 0, 0}); }
};''',
    'TQuelmarFMODDriverInfo': '''struct TQuelmarFMODDriverInfo {
  FMOD_GUID GUID{};
  std::int32_t SystemRate = 0;
  std::int32_t SpeakerMode = 0;
  std::int32_t SpeakerModeChannels = 0;
  std::string Name; // the name the engine writes into the buffer it is given
};''',
    'TQuelmarFMODRecordDriverInfo': '''struct TQuelmarFMODRecordDriverInfo {
  FMOD_GUID GUID{};
  std::int32_t SystemRate = 0;
  std::int32_t SpeakerMode = 0;
  std::int32_t SpeakerModeChannels = 0;
  std::uint32_t State = 0;
  std::string Name;
};''',
}


def record_text(name):
    if name in RECORD_TEXT:
        return RECORD_TEXT[name]
    lines = ['struct %s {' % name]
    for f, t in RECORDS[name]:
        init = '{}' if t == 'vec' else ' = 0' if t != 'bool' else ' = false'
        lines.append('  %s %s%s;' % (cpp(t), f, init))
    lines.append('};')
    return '\n'.join(lines)


# ---- Operations -----------------------------------------------------------------------------------
# An operation is a dict: 'decl' (the C++ declaration in the interface), 'protos' (list of
# (library function, C parameters after the handle)), 'body' (C++ statements; {F} is the family prefix).
# Standard shapes are built by the helpers below.

class Fam:
    def __init__(self, name, handle, ops, cls, intf, module):
        self.name, self.handle, self.ops, self.cls, self.intf, self.module = name, handle, ops, cls, intf, module


def prop(fam, name, mode, t, lib=None, accept=None):
    """A property of a scalar, vector or record type: GetP/SetP."""
    base = lib or name.lstrip('_')
    ops = []
    check = 'CheckFMODResult' if not accept else 'CheckAccepting'
    if t in RECORDS or t in RECORD_TEXT:
        fields = RECORDS[t]
        # Read: every field as an output.
        cparams = [TYPES[ft][2] + ' ' + fn.lower().lstrip('_') for fn, ft in fields]
        lines = ['  %s result;' % t]
        args = []
        for fn, ft in fields:
            if ft == 'vec':
                lines.append('  FMOD_VECTOR %s{};' % fn.lower())
                args.append('&%s' % fn.lower())
            else:
                lines.append('  %s %s{};' % (TYPES[ft][1], fn.lower()))
                args.append('&%s' % fn.lower())
        lines.append('  CheckFMODResult(FMODCall(FMOD_%s_Get%s)(Handle(), %s));' % (fam, base, ', '.join(args)))
        for fn, ft in fields:
            conv = TYPES[ft][3].format(v=fn.lower())
            lines.append('  result.%s = %s;' % (fn, conv))
        lines.append('  return result;')
        getter = dict(decl='%s Get%s()' % (t, name.lstrip('_')), protos=[('FMOD_%s_Get%s' % (fam, base), cparams)],
                      body='\n'.join(lines))
        # Write: every field as an input.
        cparams = [TYPES[ft][1] + ' ' + fn.lower().lstrip('_') for fn, ft in fields]
        lines = []
        args = []
        for fn, ft in fields:
            if ft == 'vec':
                lines.append('  const FMOD_VECTOR %s = ToVector(AValue.%s);' % (fn.lower(), fn))
                args.append('&%s' % fn.lower())
            else:
                args.append(TYPES[ft][4].format(v='AValue.' + fn))
        lines.append('  CheckFMODResult(FMODCall(FMOD_%s_Set%s)(Handle(), %s));' % (fam, base, ', '.join(args)))
        setter = dict(decl='void Set%s(const %s& AValue)' % (name.lstrip('_'), t),
                      protos=[('FMOD_%s_Set%s' % (fam, base), cparams)], body='\n'.join(lines))
    else:
        ct_in, ct_out = TYPES[t][1], TYPES[t][2]
        if t == 'vec':
            getter = dict(decl='TPoint3D Get%s()' % name.lstrip('_'),
                          protos=[('FMOD_%s_Get%s' % (fam, base), ['FMOD_VECTOR* value'])],
                          body='  FMOD_VECTOR value{};\n  CheckFMODResult(FMODCall(FMOD_%s_Get%s)(Handle(), &value));\n'
                               '  return ToPoint3D(value);' % (fam, base))
            setter = dict(decl='void Set%s(const TPoint3D& AValue)' % name.lstrip('_'),
                          protos=[('FMOD_%s_Set%s' % (fam, base), ['const FMOD_VECTOR* value'])],
                          body='  const FMOD_VECTOR value = ToVector(AValue);\n'
                               '  CheckFMODResult(FMODCall(FMOD_%s_Set%s)(Handle(), &value));' % (fam, base))
        else:
            acc = ', {%s}' % ', '.join(map(str, accept)) if accept else ''
            getter = dict(decl='%s Get%s()' % (cpp(t), name.lstrip('_')),
                          protos=[('FMOD_%s_Get%s' % (fam, base), ['%s value' % ct_out])],
                          body='  %s value{};\n  %s(FMODCall(FMOD_%s_Get%s)(Handle(), &value)%s);\n  return %s;'
                               % (ct_in, check, fam, base, acc, TYPES[t][3].format(v='value')))
            setter = dict(decl='void Set%s(%s AValue)' % (name.lstrip('_'), cpp(t)),
                          protos=[('FMOD_%s_Set%s' % (fam, base), ['%s value' % ct_in])],
                          body='  %s(FMODCall(FMOD_%s_Set%s)(Handle(), %s)%s);'
                               % (check, fam, base, TYPES[t][4].format(v='AValue'), acc))
    if 'r' in mode:
        ops.append(getter)
    if 'w' in mode:
        ops.append(setter)
    if mode == 'wr':
        ops.reverse()
    return ops


def name_prop(fam, name='Name'):
    return [dict(decl='std::string Get%s()' % name,
                 protos=[('FMOD_%s_Get%s' % (fam, name), ['char* name', 'int namelen'])],
                 body='  return ReadName([&](char* buffer, int size) { return FMODCall(FMOD_%s_Get%s)(Handle(), buffer, size); });'
                      % (fam, name))]


def m(decl, protos, body):
    return [dict(decl=decl, protos=protos, body=body)]


def call(fam, fn, *args):
    return '  CheckFMODResult(FMODCall(FMOD_%s_%s)(Handle()%s));' % (fam, fn, ''.join(', ' + a for a in args))


def simple(fam, name, params, lib=None):
    """A method whose arguments pass straight through: params is a list of (C++ name, type)."""
    lib = lib or name
    decl = 'void %s(%s)' % (name, ', '.join('%s %s' % (cpp(t) if t != 'vec' else 'const TPoint3D&', n)
                                             for n, t in params))
    cparams = ['%s %s' % (TYPES[t][1], n[1:].lower() if n.startswith('A') else n) for n, t in params]
    pre = []
    args = []
    for n, t in params:
        if t == 'vec':
            pre.append('  const FMOD_VECTOR %s_v = ToVector(%s);' % (n, n))
            args.append('&%s_v' % n)
        else:
            args.append(TYPES[t][4].format(v=n))
    return m(decl, [('FMOD_%s_%s' % (fam, lib), cparams)], '\n'.join(pre + [call(fam, lib, *args)]))


def getter_with_args(fam, name, params, rtype, lib=None, outname='value'):
    """A method returning one output after its inputs: params is a list of (C++ name, type)."""
    lib = lib or name
    decl = '%s %s(%s)' % (cpp(rtype), name, ', '.join('%s %s' % (cpp(t), n) for n, t in params))
    cparams = ['%s %s' % (TYPES[t][1], n[1:].lower() if n.startswith('A') else n) for n, t in params]
    cparams.append('%s %s' % (TYPES[rtype][2], outname))
    args = [TYPES[t][4].format(v=n) for n, t in params] + ['&value']
    body = '  %s value{};\n%s\n  return %s;' % (TYPES[rtype][1], call(fam, lib, *args),
                                                 TYPES[rtype][3].format(v='value'))
    return m(decl, [('FMOD_%s_%s' % (fam, lib), cparams)], body)


def wrap_out(cls, owning=False):
    return 'Wrap<%s>(out, %s)' % (cls, 'true' if owning else 'false')


def object_getter(fam, decl, lib, params_c, args, out_c, cls, extra_pre=''):
    """A method that returns another library object as a non-owning wrapper (the engine or its
    creator owns it)."""
    body = '%s  %s out = nullptr;\n%s\n  return %s;' % (extra_pre, out_c, call(fam, lib, *(args + ['&out'])),
                                                       wrap_out(cls))
    return m(decl, [('FMOD_%s_%s' % (fam, lib), params_c + ['%s* out' % out_c])], body)


# ---- The channel controls (channel groups and channels share these) -----------------------------

def channel_control(fam):
    ops = []
    ops += prop(fam, 'Paused', 'rw', 'bool', accept=[3, 30] if fam == 'Channel' else None)
    ops += prop(fam, 'Volume', 'rw', 'float')
    ops += prop(fam, 'VolumeRamp', 'rw', 'bool')
    ops += prop(fam, 'Audibility', 'r', 'float')
    ops += prop(fam, 'Pitch', 'rw', 'float')
    ops += prop(fam, 'Mute', 'rw', 'bool')
    ops += prop(fam, 'LowPassGain', 'rw', 'float')
    ops += prop(fam, 'Mode', 'rw', 'mode')
    ops += mix_matrix(fam)
    return ops


def channel_control_3d(fam):
    ops = []
    ops += prop(fam, 'Delay', 'rw', 'TQuelmarFMODDelay')
    ops += prop(fam, 'UserData', 'rw', 'ptr')
    ops += prop(fam, '_3DAttributes', 'rw', 'TQuelmarFMOD3DAttributes')
    ops += prop(fam, '_3DMinMaxDistance', 'rw', 'TQuelmarFMOD3DMinMaxDistance')
    ops += prop(fam, '_3DConeSettings', 'rw', 'TQuelmarFMOD3DConeSettings')
    ops += prop(fam, '_3DConeOrientation', 'rw', 'vec')
    ops += custom_rolloff(fam, allow_empty=False)
    ops += prop(fam, '_3DOcclusion', 'rw', 'TQuelmarFMOD3DOcclusion')
    ops += prop(fam, '_3DSpread', 'rw', 'float')
    ops += prop(fam, '_3DLevel', 'rw', 'float')
    ops += prop(fam, '_3DDopplerLevel', 'rw', 'float')
    ops += prop(fam, '_3DDistanceFilter', 'rw', 'TQuelmarFMOD3DDistanceFilter')
    return ops


def channel_control_methods(fam):
    ops = []
    ops += simple(fam, 'Stop', [])
    ops += simple(fam, 'SetReverbProperties', [('AInstance', 'int'), ('AWet', 'float')])
    ops += getter_with_args(fam, 'GetReverbProperties', [('AInstance', 'int')], 'float', outname='wet')
    ops += m('void SetCallback(FMOD_CHANNELCONTROL_CALLBACK ACallback)',
             [('FMOD_%s_SetCallback' % fam, ['FMOD_CHANNELCONTROL_CALLBACK callback'])],
             call(fam, 'SetCallback', 'ACallback'))
    ops += simple(fam, 'SetPan', [('APan', 'float')])
    lv = RECORDS['TQuelmarFMODMixLevelsOutput']
    ops += m('void SetMixLevelsOutput(const TQuelmarFMODMixLevelsOutput& AValue)',
             [('FMOD_%s_SetMixLevelsOutput' % fam, ['float %s' % f.lower() for f, _ in lv])],
             call(fam, 'SetMixLevelsOutput', *['AValue.%s' % f for f, _ in lv]))
    ops += m('void SetMixLevelsInput(const std::vector<float>& ALevels, std::int32_t ANumlevels)',
             [('FMOD_%s_SetMixLevelsInput' % fam, ['float* levels', 'int numlevels'])],
             '  if (ANumlevels < 0 || std::size_t(ANumlevels) > ALevels.size())\n'
             '    throw Exception("FMOD: " + std::to_string(ANumlevels) + " input levels asked of an array of " +\n'
             '                    std::to_string(ALevels.size()));\n'
             '  std::vector<float> levels(ALevels.begin(), ALevels.begin() + ANumlevels);\n'
             + call(fam, 'SetMixLevelsInput', 'levels.data()', 'ANumlevels'))
    ops += m('void GetDSPClock(std::uint64_t& ADSPClock, std::uint64_t& AParentClock)',
             [('FMOD_%s_GetDSPClock' % fam, ['unsigned long long* dspclock', 'unsigned long long* parentclock'])],
             '  unsigned long long clock = 0, parent = 0;\n' + call(fam, 'GetDSPClock', '&clock', '&parent') +
             '\n  ADSPClock = clock;\n  AParentClock = parent;')
    ops += simple(fam, 'AddFadePoint', [('ADSPClock', 'u64'), ('AVolume', 'float')])
    ops += simple(fam, 'SetFadePointRamp', [('ADSPClock', 'u64'), ('AVolume', 'float')])
    ops += simple(fam, 'RemoveFadePoints', [('ADSPClock_Start', 'u64'), ('ADSPClock_End', 'u64')])
    ops += m('TQuelmarFMODFadePoints GetFadePoints(std::int32_t AMaxPoints)',
             [('FMOD_%s_GetFadePoints' % fam, ['unsigned int* numpoints', 'unsigned long long* point_dspclock',
                                               'float* point_volume'])],
             '  // The engine says how many points it holds first, so the arrays it fills are never too short.\n'
             '  unsigned int count = 0;\n' + call(fam, 'GetFadePoints', '&count', 'nullptr', 'nullptr') + '\n'
             '  if (AMaxPoints < 0 || count > std::uint32_t(AMaxPoints))\n'
             '    throw Exception("FMOD: " + std::to_string(count) + " fade points do not fit in " +\n'
             '                    std::to_string(AMaxPoints));\n'
             '  TQuelmarFMODFadePoints result;\n'
             '  result.Point_DSPClock.resize(std::size_t(AMaxPoints));\n'
             '  result.Point_Volume.resize(std::size_t(AMaxPoints));\n'
             '  std::vector<unsigned long long> clocks(static_cast<std::size_t>(AMaxPoints));\n'
             + call(fam, 'GetFadePoints', '&count', 'clocks.data()', 'result.Point_Volume.data()') + '\n'
             '  result.NumPoints = count;\n'
             '  std::copy(clocks.begin(), clocks.end(), result.Point_DSPClock.begin());\n'
             '  return result;')
    ops += object_getter(fam, 'std::shared_ptr<IQuelmarFMODInterface> GetDSP(std::int32_t AIndex)', 'GetDSP',
                         ['int index'], ['AIndex'], 'FMOD_DSP*', 'TQuelmarFMODDSP')
    ops += m('void AddDSP(std::int32_t AIndex, const std::shared_ptr<IQuelmarFMODInterface>& ADSP)',
             [('FMOD_%s_AddDSP' % fam, ['int index', 'FMOD_DSP* dsp'])],
             call(fam, 'AddDSP', 'AIndex', 'HandleOf<FMOD_DSP>(ADSP)'))
    ops += m('void RemoveDSP(const std::shared_ptr<IQuelmarFMODInterface>& ADSP)',
             [('FMOD_%s_RemoveDSP' % fam, ['FMOD_DSP* dsp'])], call(fam, 'RemoveDSP', 'HandleOf<FMOD_DSP>(ADSP)'))
    ops += m('std::int32_t GetNumDSPs()', [('FMOD_%s_GetNumDSPs' % fam, ['int* numdsps'])],
             '  int value = 0;\n' + call(fam, 'GetNumDSPs', '&value') + '\n  return value;')
    ops += m('void SetDSPIndex(const std::shared_ptr<IQuelmarFMODInterface>& ADSP, std::int32_t AIndex)',
             [('FMOD_%s_SetDSPIndex' % fam, ['FMOD_DSP* dsp', 'int index'])],
             call(fam, 'SetDSPIndex', 'HandleOf<FMOD_DSP>(ADSP)', 'AIndex'))
    ops += m('std::int32_t GetDSPIndex(const std::shared_ptr<IQuelmarFMODInterface>& ADSP)',
             [('FMOD_%s_GetDSPIndex' % fam, ['FMOD_DSP* dsp', 'int* index'])],
             '  int value = 0;\n' + call(fam, 'GetDSPIndex', 'HandleOf<FMOD_DSP>(ADSP)', '&value') +
             '\n  return value;')
    return ops


def mix_matrix(fam):
    get = m('TQuelmarFMODMixMatrix GetMixMatrix()',
            [('FMOD_%s_GetMixMatrix' % fam, ['float* matrix', 'int* outchannels', 'int* inchannels',
                                             'int inchannel_hop'])],
            '  // The channel counts first: a matrix of more than 16 levels would not fit the record.\n'
            '  int out = 0, in = 0;\n' + call(fam, 'GetMixMatrix', 'nullptr', '&out', '&in', '0') + '\n'
            '  if (out < 0 || in < 0 || out * in > 16)\n'
            '    throw Exception("FMOD: a mix matrix of " + std::to_string(out) + "x" + std::to_string(in) +\n'
            '                    " levels does not fit 16");\n'
            '  TQuelmarFMODMixMatrix result;\n'
            + call(fam, 'GetMixMatrix', 'result.Matrix.data()', '&out', '&in', '0') + '\n'
            '  result.OutChannels = out;\n  result.InChannels = in;\n  result.InChannel_Hop = 0;\n  return result;')
    put = m('void SetMixMatrix(const TQuelmarFMODMixMatrix& AValue)',
            [('FMOD_%s_SetMixMatrix' % fam, ['float* matrix', 'int outchannels', 'int inchannels',
                                             'int inchannel_hop'])],
            '  TQuelmarFMODMixMatrix value = AValue;\n'
            + call(fam, 'SetMixMatrix', 'value.Matrix.data()', 'value.OutChannels', 'value.InChannels',
                   'value.InChannel_Hop'))
    return get + put


def custom_rolloff(fam, allow_empty):
    get = m('TQuelmarFMOD3DCustomRolloff Get3DCustomRolloff()',
            [('FMOD_%s_Get3DCustomRolloff' % fam, ['FMOD_VECTOR** points', 'int* numpoints'])],
            '  FMOD_VECTOR* points = nullptr;\n  int count = 0;\n' + call(fam, 'Get3DCustomRolloff', '&points',
                                                                         '&count') + '\n'
            '  TQuelmarFMOD3DCustomRolloff result;\n'
            '  result.NumPoints = points != nullptr && count > 0 ? count : 0;\n'
            '  for (int i = 0; i < result.NumPoints; ++i)\n'
            '    result.Points.push_back(ToPoint3D(points[i]));\n'
            '  return result;')
    empty = ('  if (AValue.NumPoints <= 0) {\n' + call(fam, 'Set3DCustomRolloff', 'nullptr', '0') +
             '\n    return;\n  }\n') if allow_empty else ''
    put = m('void Set3DCustomRolloff(const TQuelmarFMOD3DCustomRolloff& AValue)',
            [('FMOD_%s_Set3DCustomRolloff' % fam, ['FMOD_VECTOR* points', 'int numpoints'])],
            empty +
            '  if (AValue.NumPoints < 0 || std::size_t(AValue.NumPoints) > AValue.Points.size())\n'
            '    throw Exception("FMOD: " + std::to_string(AValue.NumPoints) + " roll-off points asked of an array of " +\n'
            '                    std::to_string(AValue.Points.size()));\n'
            '  std::vector<FMOD_VECTOR> points;\n'
            '  for (int i = 0; i < AValue.NumPoints; ++i)\n'
            '    points.push_back(ToVector(AValue.Points[std::size_t(i)]));\n'
            + call(fam, 'Set3DCustomRolloff', 'points.data()', 'AValue.NumPoints'))
    return get + put


def loop_points(fam):
    return (m('void SetLoopPoints(std::uint32_t ALoopStartType, std::uint32_t ALoopEndType, const TQuelmarFMODLoopPoints& AValue)',
              [('FMOD_%s_SetLoopPoints' % fam, ['unsigned int loopstart', 'FMOD_TIMEUNIT loopstarttype',
                                                'unsigned int loopend', 'FMOD_TIMEUNIT loopendtype'])],
              call(fam, 'SetLoopPoints', 'AValue.LoopStart', 'ALoopStartType', 'AValue.LoopEnd', 'ALoopEndType'))
            + m('TQuelmarFMODLoopPoints GetLoopPoints(std::uint32_t ALoopStartType, std::uint32_t ALoopEndType)',
                [('FMOD_%s_GetLoopPoints' % fam, ['unsigned int* loopstart', 'FMOD_TIMEUNIT loopstarttype',
                                                  'unsigned int* loopend', 'FMOD_TIMEUNIT loopendtype'])],
                '  TQuelmarFMODLoopPoints result;\n  unsigned int start = 0, end = 0;\n'
                + call(fam, 'GetLoopPoints', '&start', 'ALoopStartType', '&end', 'ALoopEndType') + '\n'
                '  result.LoopStart = start;\n  result.LoopStartType = ALoopStartType;\n'
                '  result.LoopEnd = end;\n  result.LoopEndType = ALoopEndType;\n  return result;'))


def release_and_system(fam, release=True, system=True):
    protos = []
    if release:
        protos.append(('FMOD_%s_Release' % fam, []))
    if system:
        protos.append(('FMOD_%s_GetSystemObject' % fam, ['FMOD_SYSTEM** system']))
    return [dict(decl=None, protos=protos, body=None)]


# ---- The families ---------------------------------------------------------------------------------

def channel_group_ops():
    F = 'ChannelGroup'
    ops = []
    ops += name_prop(F)
    ops += prop(F, 'NumChannels', 'r', 'int')
    ops += prop(F, 'NumGroups', 'r', 'int')
    ops += m('bool IsPlaying()', [('FMOD_ChannelGroup_IsPlaying', ['FMOD_BOOL* isplaying'])],
             '  FMOD_BOOL value = 0;\n' + call(F, 'IsPlaying', '&value') + '\n  return value != 0;')
    ops += channel_control(F)
    ops += channel_control_3d(F)
    ops += channel_control_methods(F)
    ops += m('std::shared_ptr<IQuelmarFMODInterface> AddGroup(const std::shared_ptr<IQuelmarFMODChannelGroup>& AGroup, bool APropagatedSPClock)',
             [('FMOD_ChannelGroup_AddGroup', ['FMOD_CHANNELGROUP* group', 'FMOD_BOOL propagatedspclock',
                                              'FMOD_DSPCONNECTION** connection'])],
             '  FMOD_DSPCONNECTION* out = nullptr;\n'
             + call(F, 'AddGroup', 'HandleOf<FMOD_CHANNELGROUP>(AGroup)', 'APropagatedSPClock ? 1 : 0', '&out') +
             '\n  return %s;' % wrap_out('TQuelmarFMODDSPConnection'))
    ops += object_getter(F, 'std::shared_ptr<IQuelmarFMODChannelGroup> GetGroup(std::int32_t AIndex)', 'GetGroup',
                         ['int index'], ['AIndex'], 'FMOD_CHANNELGROUP*', 'TQuelmarFMODChannelGroup')
    ops += object_getter(F, 'std::shared_ptr<IQuelmarFMODChannelGroup> GetParentGroup()', 'GetParentGroup', [], [],
                         'FMOD_CHANNELGROUP*', 'TQuelmarFMODChannelGroup')
    ops += object_getter(F, 'std::shared_ptr<IQuelmarFMODInterface> GetChannel(std::int32_t AIndex)', 'GetChannel',
                         ['int index'], ['AIndex'], 'FMOD_CHANNEL*', 'TQuelmarFMODChannel')
    ops += release_and_system(F)
    return ops


def sound_group_ops():
    F = 'SoundGroup'
    ops = []
    ops += name_prop(F)
    ops += prop(F, 'MaxAudible', 'rw', 'int')
    ops += prop(F, 'MaxAudibleBehavior', 'rw', 'FMOD_SOUNDGROUP_BEHAVIOR')
    ops += prop(F, 'MuteFadeSpeed', 'rw', 'float')
    ops += prop(F, 'Volume', 'rw', 'float')
    ops += prop(F, 'NumSounds', 'r', 'int')
    ops += prop(F, 'NumPlaying', 'r', 'int')
    ops += prop(F, 'UserData', 'rw', 'ptr')
    ops += simple(F, 'Stop', [])
    ops += object_getter(F, 'std::shared_ptr<IQuelmarFMODInterface> GetSound(std::int32_t AIndex)', 'GetSound',
                         ['int index'], ['AIndex'], 'FMOD_SOUND*', 'TQuelmarFMODSound')
    ops += release_and_system(F)
    return ops


def channel_ops():
    F = 'Channel'
    ops = []
    ops += prop(F, 'Index', 'r', 'int')
    ops += m('bool IsPlaying()', [('FMOD_Channel_IsPlaying', ['FMOD_BOOL* isplaying'])],
             '  FMOD_BOOL value = 0;\n  CheckAccepting(FMODCall(FMOD_Channel_IsPlaying)(Handle(), &value), {3, 30});\n'
             '  return value != 0;')
    ops += m('bool IsVirtual()', [('FMOD_Channel_IsVirtual', ['FMOD_BOOL* isvirtual'])],
             '  FMOD_BOOL value = 0;\n' + call(F, 'IsVirtual', '&value') + '\n  return value != 0;')
    ops += prop(F, 'Paused', 'rw', 'bool', accept=[3, 30])
    ops += m('std::uint32_t GetPosition(std::uint32_t AIndex)',
             [('FMOD_Channel_GetPosition', ['unsigned int* position', 'FMOD_TIMEUNIT postype'])],
             '  unsigned int value = 0;\n'
             '  CheckAccepting(FMODCall(FMOD_Channel_GetPosition)(Handle(), &value, AIndex), {3, 30});\n'
             '  return value;')
    ops += m('void SetPosition(std::uint32_t AIndex, std::uint32_t AValue)',
             [('FMOD_Channel_SetPosition', ['unsigned int position', 'FMOD_TIMEUNIT postype'])],
             '  CheckAccepting(FMODCall(FMOD_Channel_SetPosition)(Handle(), AValue, AIndex), {3, 30});')
    # The shared controls, without Paused (above, with its accepted codes).
    ops += [o for o in channel_control(F) if o['decl'] not in ('bool GetPaused()', 'void SetPaused(bool AValue)')]
    ops += prop(F, 'Priority', 'rw', 'int')
    ops += prop(F, 'Frequency', 'rw', 'float')
    ops += channel_control_3d(F)
    ops += prop(F, 'LoopCount', 'rw', 'int')
    ops += channel_control_methods(F)
    ops += m('void SetChannelGroup(const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup)',
             [('FMOD_Channel_SetChannelGroup', ['FMOD_CHANNELGROUP* channelgroup'])],
             call(F, 'SetChannelGroup', 'HandleOf<FMOD_CHANNELGROUP>(AChannelGroup)'))
    ops += object_getter(F, 'std::shared_ptr<IQuelmarFMODChannelGroup> GetChannelGroup()', 'GetChannelGroup', [], [],
                         'FMOD_CHANNELGROUP*', 'TQuelmarFMODChannelGroup')
    ops += loop_points(F)
    ops += object_getter(F, 'std::shared_ptr<IQuelmarFMODInterface> GetCurrentSound()', 'GetCurrentSound', [], [],
                         'FMOD_SOUND*', 'TQuelmarFMODSound')
    ops += release_and_system(F, release=False)
    return ops


def sound_ops():
    F = 'Sound'
    ops = []
    ops += object_getter(F, 'std::shared_ptr<IQuelmarFMODSound> GetParent()', 'GetSubSoundParent', [], [],
                         'FMOD_SOUND*', 'TQuelmarFMODSound')
    ops += m('std::uint32_t GetLength(std::uint32_t AIndex)',
             [('FMOD_Sound_GetLength', ['unsigned int* length', 'FMOD_TIMEUNIT lengthtype'])],
             '  unsigned int value = 0;\n'
             '  CheckAccepting(FMODCall(FMOD_Sound_GetLength)(Handle(), &value, AIndex), {3, 30});\n'
             '  return value;')
    ops += name_prop(F)
    ops += prop(F, 'Mode', 'rw', 'mode')
    ops += prop(F, 'Defaults', 'rw', 'TQuelmarFMODSoundDefaults')
    ops += prop(F, '_3DMinMaxDistance', 'rw', 'TQuelmarFMOD3DMinMaxDistance')
    ops += prop(F, '_3DConeSettings', 'rw', 'TQuelmarFMOD3DConeSettings')
    ops += custom_rolloff(F, allow_empty=True)
    ops += prop(F, 'Format', 'r', 'TQuelmarFMODSoundFormat')
    ops += prop(F, 'NumSubSounds', 'r', 'int')
    ops += prop(F, 'NumTags', 'r', 'TQuelmarFMODSoundNumTags')
    ops += prop(F, 'OpenState', 'r', 'TQuelmarFMODOpenState')
    ops += prop(F, 'NumSyncPoints', 'r', 'int')
    ops += prop(F, 'LoopCount', 'rw', 'int')
    ops += prop(F, 'MusicNumChannels', 'r', 'int')
    ops += prop(F, 'MusicSpeed', 'wr', 'float')
    ops += prop(F, 'UserData', 'wr', 'ptr')
    ops += object_getter(F, 'std::shared_ptr<IQuelmarFMODSound> GetSubSound(std::int32_t AIndex)', 'GetSubSound',
                         ['int index'], ['AIndex'], 'FMOD_SOUND*', 'TQuelmarFMODSound')
    ops += m('void Play(const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APaused)', [],
             '  PlayWithChannel(AChannelGroup, APaused);')
    ops += m('std::shared_ptr<IQuelmarFMODChannel> PlayWithChannel(const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APaused)',
             [],
             '  FMOD_CHANNEL* out = nullptr;\n'
             '  CheckFMODResult(FMODCall(FMOD_System_PlaySound)(static_cast<FMOD_SYSTEM*>(SystemObject()), Handle(),\n'
             '                                                  HandleOf<FMOD_CHANNELGROUP>(AChannelGroup), APaused ? 1 : 0, &out));\n'
             '  return std::static_pointer_cast<IQuelmarFMODChannel>(%s);' % wrap_out('TQuelmarFMODChannel'))
    ops += m('void Lock(std::uint32_t AOffset, std::uint32_t ALength, void** APtr1, void** APtr2, std::uint32_t& ALen1, std::uint32_t& ALen2)',
             [('FMOD_Sound_Lock', ['unsigned int offset', 'unsigned int length', 'void** ptr1', 'void** ptr2',
                                   'unsigned int* len1', 'unsigned int* len2'])],
             '  unsigned int len1 = 0, len2 = 0;\n' + call(F, 'Lock', 'AOffset', 'ALength', 'APtr1', 'APtr2', '&len1',
                                                           '&len2') + '\n  ALen1 = len1;\n  ALen2 = len2;')
    ops += m('void Unlock(void* APtr1, void* APtr2, std::uint32_t ALen1, std::uint32_t ALen2)',
             [('FMOD_Sound_Unlock', ['void* ptr1', 'void* ptr2', 'unsigned int len1', 'unsigned int len2'])],
             call(F, 'Unlock', 'APtr1', 'APtr2', 'ALen1', 'ALen2'))
    ops += m('void GetTag(const std::string& AName, std::int32_t AIndex, FMOD_TAG* ATag)',
             [('FMOD_Sound_GetTag', ['const char* name', 'int index', 'FMOD_TAG* tag'])],
             '  // An empty name asks for the tag by its index alone.\n'
             + call(F, 'GetTag', 'AName.empty() ? nullptr : AName.c_str()', 'AIndex', 'ATag'))
    ops += m('std::vector<FMOD_TAG> GetAllTagsAsList()', [],
             '  std::vector<FMOD_TAG> tags;\n  const std::int32_t count = GetNumTags().NumTags;\n'
             '  for (std::int32_t i = 0; i < count; ++i) {\n    FMOD_TAG tag{};\n    GetTag("", i, &tag);\n'
             '    tags.push_back(tag);\n  }\n  return tags;')
    ops += m('std::uint32_t ReadData(void* ABuffer, std::uint32_t ALength)',
             [('FMOD_Sound_ReadData', ['void* buffer', 'unsigned int length', 'unsigned int* read'])],
             '  unsigned int read = 0;\n' + call(F, 'ReadData', 'ABuffer', 'ALength', '&read') + '\n  return read;')
    ops += simple(F, 'SeekData', [('APCM', 'uint')])
    ops += m('void SetSoundGroup(const std::shared_ptr<IQuelmarFMODSoundGroup>& ASoundGroup)',
             [('FMOD_Sound_SetSoundGroup', ['FMOD_SOUNDGROUP* soundgroup'])],
             call(F, 'SetSoundGroup', 'HandleOf<FMOD_SOUNDGROUP>(ASoundGroup)'))
    ops += object_getter(F, 'std::shared_ptr<IQuelmarFMODSoundGroup> GetSoundGroup()', 'GetSoundGroup', [], [],
                         'FMOD_SOUNDGROUP*', 'TQuelmarFMODSoundGroup')
    ops += m('FMOD_SYNCPOINT* GetSyncPoint(std::int32_t AIndex)',
             [('FMOD_Sound_GetSyncPoint', ['int index', 'FMOD_SYNCPOINT** point'])],
             '  FMOD_SYNCPOINT* point = nullptr;\n' + call(F, 'GetSyncPoint', 'AIndex', '&point') + '\n  return point;')
    ops += m('TQuelmarFMODSyncPointInfo GetSyncPointInfo(FMOD_SYNCPOINT* APoint, std::uint32_t AOffsetType, std::string* AName = nullptr)',
             [('FMOD_Sound_GetSyncPointInfo', ['FMOD_SYNCPOINT* point', 'char* name', 'int namelen',
                                               'unsigned int* offset', 'FMOD_TIMEUNIT offsettype'])],
             '  // The sync point is named by the caller; its name comes back through a buffer of ours.\n'
             '  std::array<char, 256> name{};\n  unsigned int offset = 0;\n'
             + call(F, 'GetSyncPointInfo', 'APoint', 'name.data()', 'int(name.size())', '&offset', 'AOffsetType') + '\n'
             '  if (AName != nullptr)\n    *AName = TrimmedText(name.data(), name.size());\n'
             '  return TQuelmarFMODSyncPointInfo{offset, AOffsetType};')
    ops += m('FMOD_SYNCPOINT* AddSyncPoint(std::uint32_t AOffset, std::uint32_t AOffsetType, const std::string& AName)',
             [('FMOD_Sound_AddSyncPoint', ['unsigned int offset', 'FMOD_TIMEUNIT offsettype', 'const char* name',
                                           'FMOD_SYNCPOINT** point'])],
             '  FMOD_SYNCPOINT* point = nullptr;\n'
             + call(F, 'AddSyncPoint', 'AOffset', 'AOffsetType', 'AName.c_str()', '&point') + '\n  return point;')
    ops += m('void DeleteSyncPoint(FMOD_SYNCPOINT* APoint)', [('FMOD_Sound_DeleteSyncPoint', ['FMOD_SYNCPOINT* point'])],
             call(F, 'DeleteSyncPoint', 'APoint'))
    ops += loop_points(F)
    ops += simple(F, 'SetMusicChannelVolume', [('AChannel', 'int'), ('AVolume', 'float')])
    ops += getter_with_args(F, 'GetMusicChannelVolume', [('AChannel', 'int')], 'float', outname='volume')
    ops += release_and_system(F)
    return ops


def dsp_ops():
    F = 'DSP'
    ops = []
    ops += prop(F, 'NumInputs', 'r', 'int')
    ops += prop(F, 'NumOutputs', 'r', 'int')
    ops += prop(F, 'Active', 'rw', 'bool')
    ops += prop(F, 'Bypass', 'rw', 'bool')
    ops += prop(F, 'WetDryMix', 'rw', 'TQuelmarFMODWetDryMix')
    ops += prop(F, 'ChannelFormat', 'rw', 'TQuelmarFMODChannelFormat')
    ops += prop(F, 'NumParameters', 'r', 'int')
    ops += m('std::int32_t GetDSPType()', [('FMOD_DSP_GetType', ['FMOD_DSP_TYPE* type'])],
             '  FMOD_DSP_TYPE value{};\n' + call(F, 'GetType', '&value') + '\n  return std::int32_t(value);')
    ops += prop(F, 'Idle', 'r', 'bool')
    ops += prop(F, 'UserData', 'rw', 'ptr')
    ops += m('void Play(const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APaused)', [],
             '  PlayWithChannel(AChannelGroup, APaused);')
    ops += m('std::shared_ptr<IQuelmarFMODChannel> PlayWithChannel(const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APaused)',
             [],
             '  FMOD_CHANNEL* out = nullptr;\n'
             '  CheckFMODResult(FMODCall(FMOD_System_PlayDSP)(static_cast<FMOD_SYSTEM*>(SystemObject()), Handle(),\n'
             '                                                HandleOf<FMOD_CHANNELGROUP>(AChannelGroup), APaused ? 1 : 0, &out));\n'
             '  return std::static_pointer_cast<IQuelmarFMODChannel>(%s);' % wrap_out('TQuelmarFMODChannel'))
    ops += m('void AddInput(const std::shared_ptr<IQuelmarFMODDSP>& AInput, std::shared_ptr<IQuelmarFMODDSPConnection>& AConnection, std::int32_t AType)',
             [('FMOD_DSP_AddInput', ['FMOD_DSP* input', 'FMOD_DSPCONNECTION** connection',
                                     'FMOD_DSPCONNECTION_TYPE type'])],
             '  AConnection.reset();\n  FMOD_DSPCONNECTION* out = nullptr;\n'
             + call(F, 'AddInput', 'HandleOf<FMOD_DSP>(AInput)', '&out', 'FMOD_DSPCONNECTION_TYPE(AType)') + '\n'
             '  AConnection = std::static_pointer_cast<IQuelmarFMODDSPConnection>(%s);' % wrap_out('TQuelmarFMODDSPConnection'))
    ops += m('void DisconnectFrom(const std::shared_ptr<IQuelmarFMODDSP>& ATarget, const std::shared_ptr<IQuelmarFMODDSPConnection>& AConnection)',
             [('FMOD_DSP_DisconnectFrom', ['FMOD_DSP* target', 'FMOD_DSPCONNECTION* connection'])],
             call(F, 'DisconnectFrom', 'HandleOf<FMOD_DSP>(ATarget)', 'HandleOf<FMOD_DSPCONNECTION>(AConnection)'))
    ops += simple(F, 'DisconnectAll', [('AInputs', 'bool'), ('AOutputs', 'bool')])
    for which in ('Input', 'Output'):
        ops += m('void Get%s(std::int32_t AIndex, std::shared_ptr<IQuelmarFMODDSP>& A%s, std::shared_ptr<IQuelmarFMODDSPConnection>& A%sConnection)' % (which, which, which),
                 [('FMOD_DSP_Get%s' % which, ['int index', 'FMOD_DSP** %s' % which.lower(),
                                              'FMOD_DSPCONNECTION** %sconnection' % which.lower()])],
                 '  A%s.reset();\n  A%sConnection.reset();\n  FMOD_DSP* unit = nullptr;\n  FMOD_DSPCONNECTION* link = nullptr;\n'
                 % (which, which) + call(F, 'Get' + which, 'AIndex', '&unit', '&link') + '\n'
                 '  A%s = std::static_pointer_cast<IQuelmarFMODDSP>(Wrap<TQuelmarFMODDSP>(unit, false));\n'
                 '  A%sConnection = std::static_pointer_cast<IQuelmarFMODDSPConnection>(Wrap<TQuelmarFMODDSPConnection>(link, false));'
                 % (which, which))
    ops += m('TQuelmarFMODChannelFormat GetOutputChannelFormat(std::uint32_t AInMask, std::int32_t AInChannels, std::int32_t AInSpeakerMode)',
             [('FMOD_DSP_GetOutputChannelFormat', ['FMOD_CHANNELMASK inmask', 'int inchannels',
                                                   'FMOD_SPEAKERMODE inspeakermode', 'FMOD_CHANNELMASK* outmask',
                                                   'int* outchannels', 'FMOD_SPEAKERMODE* outspeakermode'])],
             '  FMOD_CHANNELMASK mask = 0;\n  int channels = 0;\n  FMOD_SPEAKERMODE mode{};\n'
             + call(F, 'GetOutputChannelFormat', 'AInMask', 'AInChannels', 'FMOD_SPEAKERMODE(AInSpeakerMode)',
                    '&mask', '&channels', '&mode') + '\n'
             '  return TQuelmarFMODChannelFormat{mask, channels, std::int32_t(mode)};')
    ops += m('TQuelmarFMODChannelFormat GetOutputChannelFormat(const TQuelmarFMODChannelFormat& AInputChannelFormat)', [],
             '  return GetOutputChannelFormat(AInputChannelFormat.ChannelMask, AInputChannelFormat.NumChannels,\n'
             '                                AInputChannelFormat.Source_Speakermode);')
    ops += simple(F, 'Reset', [])
    ops += simple(F, 'SetParameterFloat', [('AIndex', 'int'), ('AValue', 'float')])
    ops += simple(F, 'SetParameterInt', [('AIndex', 'int'), ('AValue', 'int')])
    ops += simple(F, 'SetParameterBool', [('AIndex', 'int'), ('AValue', 'bool')])
    ops += m('void SetParameterData(std::int32_t AIndex, void* AData, std::uint32_t ALength)',
             [('FMOD_DSP_SetParameterData', ['int index', 'void* data', 'unsigned int length'])],
             call(F, 'SetParameterData', 'AIndex', 'AData', 'ALength'))
    for kind, t, ct in (('Float', 'float', 'float'), ('Int', 'std::int32_t', 'int'), ('Bool', 'bool', 'FMOD_BOOL')):
        conv = 'value != 0' if kind == 'Bool' else 'value'
        ops += m('void GetParameter%s(std::int32_t AIndex, %s& AValue, std::string& AValueStr)' % (kind, t),
                 [('FMOD_DSP_GetParameter%s' % kind, ['int index', '%s* value' % ct, 'char* valuestr',
                                                      'int valuestrlen'])],
                 '  %s value{};\n  std::array<char, 32> text{};\n' % ct
                 + call(F, 'GetParameter' + kind, 'AIndex', '&value', 'text.data()', 'int(text.size())') + '\n'
                 '  AValue = %s;\n  AValueStr = TrimmedText(text.data(), text.size());' % conv)
    ops += m('void GetParameterData(std::int32_t AIndex, void*& AData, std::uint32_t& ALength, std::string& AValueStr)',
             [('FMOD_DSP_GetParameterData', ['int index', 'void** data', 'unsigned int* length', 'char* valuestr',
                                             'int valuestrlen'])],
             '  void* data = nullptr;\n  unsigned int length = 0;\n  std::array<char, 32> text{};\n'
             + call(F, 'GetParameterData', 'AIndex', '&data', '&length', 'text.data()', 'int(text.size())') + '\n'
             '  AData = data;\n  ALength = length;\n  AValueStr = TrimmedText(text.data(), text.size());')
    ops += m('void GetParameterInfo(std::int32_t AIndex, FMOD_DSP_PARAMETER_DESC*& ADesc)',
             [('FMOD_DSP_GetParameterInfo', ['int index', 'FMOD_DSP_PARAMETER_DESC** desc'])],
             '  FMOD_DSP_PARAMETER_DESC* desc = nullptr;\n' + call(F, 'GetParameterInfo', 'AIndex', '&desc') +
             '\n  ADesc = desc;')
    ops += m('std::int32_t GetDataParameterIndex(std::int32_t ADatatype)',
             [('FMOD_DSP_GetDataParameterIndex', ['int datatype', 'int* index'])],
             '  // A unit without a parameter of that type answers "invalid parameter": that is -1, not an error.\n'
             '  int index = -1;\n  const FMOD_RESULT result = FMODCall(FMOD_DSP_GetDataParameterIndex)(Handle(), ADatatype, &index);\n'
             '  if (result == FMOD_ERR_INVALID_PARAM)\n    return -1;\n  CheckFMODResult(result);\n  return index;')
    ops += m('void ShowConfigDialog(void* AHWND, bool AShow)',
             [('FMOD_DSP_ShowConfigDialog', ['void* hwnd', 'FMOD_BOOL show'])],
             call(F, 'ShowConfigDialog', 'AHWND', 'AShow ? 1 : 0'))
    ops += m('TQuelmarFMODDSPInfo GetInfo()',
             [('FMOD_DSP_GetInfo', ['char* name', 'unsigned int* version', 'int* channels', 'int* configwidth',
                                    'int* configheight'])],
             '  // The engine writes up to 32 bytes of name.\n  std::array<char, 32> name{};\n'
             '  TQuelmarFMODDSPInfo result;\n  unsigned int version = 0;\n  int channels = 0, width = 0, height = 0;\n'
             + call(F, 'GetInfo', 'name.data()', '&version', '&channels', '&width', '&height') + '\n'
             '  result.Name = TrimmedText(name.data(), name.size());\n  result.Version = version;\n'
             '  result.Channels = channels;\n  result.ConfigWidth = width;\n  result.ConfigHeight = height;\n'
             '  return result;')
    ops += simple(F, 'SetMeteringEnabled', [('AInputEnabled', 'bool'), ('AOutputEnabled', 'bool')])
    ops += m('void GetMeteringEnabled(bool& AInputEnabled, bool& AOutputEnabled)',
             [('FMOD_DSP_GetMeteringEnabled', ['FMOD_BOOL* inputEnabled', 'FMOD_BOOL* outputEnabled'])],
             '  FMOD_BOOL in = 0, out = 0;\n' + call(F, 'GetMeteringEnabled', '&in', '&out') +
             '\n  AInputEnabled = in != 0;\n  AOutputEnabled = out != 0;')
    ops += m('void GetMeteringInfo(FMOD_DSP_METERING_INFO& AInputInfo, FMOD_DSP_METERING_INFO& AOutputInfo)',
             [('FMOD_DSP_GetMeteringInfo', ['FMOD_DSP_METERING_INFO* inputInfo', 'FMOD_DSP_METERING_INFO* outputInfo'])],
             call(F, 'GetMeteringInfo', '&AInputInfo', '&AOutputInfo'))
    ops += release_and_system(F)
    return ops


def dsp_connection_ops():
    F = 'DSPConnection'
    ops = []
    ops += object_getter(F, 'std::shared_ptr<IQuelmarFMODDSP> GetInput()', 'GetInput', [], [], 'FMOD_DSP*',
                         'TQuelmarFMODDSP')
    ops += object_getter(F, 'std::shared_ptr<IQuelmarFMODDSP> GetOutput()', 'GetOutput', [], [], 'FMOD_DSP*',
                         'TQuelmarFMODDSP')
    ops += prop(F, 'Mix', 'rw', 'float')
    ops += mix_matrix(F)
    ops += m('std::int32_t GetConnectionType()', [('FMOD_DSPConnection_GetType', ['FMOD_DSPCONNECTION_TYPE* type'])],
             '  FMOD_DSPCONNECTION_TYPE value{};\n' + call(F, 'GetType', '&value') + '\n  return std::int32_t(value);')
    ops += prop(F, 'UserData', 'rw', 'ptr')
    return ops


def reverb_ops():
    F = 'Reverb3D'
    ops = []
    ops += prop(F, 'UserData', 'rw', 'ptr')
    ops += prop(F, 'Active', 'rw', 'bool')
    ops += m('FMOD_REVERB_PROPERTIES GetProperties()',
             [('FMOD_Reverb3D_GetProperties', ['FMOD_REVERB_PROPERTIES* properties'])],
             '  FMOD_REVERB_PROPERTIES value{};\n' + call(F, 'GetProperties', '&value') + '\n  return value;')
    ops += m('void SetProperties(const FMOD_REVERB_PROPERTIES& AValue)',
             [('FMOD_Reverb3D_SetProperties', ['const FMOD_REVERB_PROPERTIES* properties'])],
             call(F, 'SetProperties', '&AValue'))
    ops += prop(F, '_3DAttributes', 'rw', 'TQuelmarFMOD3DReverbAttributes')
    ops += release_and_system(F, system=False)
    return ops


def geometry_ops():
    F = 'Geometry'
    ops = []
    ops += prop(F, 'UserData', 'rw', 'ptr')
    ops += prop(F, 'Active', 'rw', 'bool')
    ops += prop(F, 'Rotation', 'rw', 'TQuelmarFMODOrientation')
    ops += prop(F, 'Position', 'rw', 'vec')
    ops += prop(F, 'Scale', 'rw', 'vec')
    ops += prop(F, 'NumPolygons', 'r', 'int')
    ops += prop(F, 'MaxPolygons', 'r', 'TQuelmarFMODMaxPolygons')
    ops += m('TQuelmarFMODPolygonAttributes GetPolygonAttributes(std::int32_t AIndex)',
             [('FMOD_Geometry_GetPolygonAttributes', ['int index', 'float* directocclusion', 'float* reverbocclusion',
                                                      'FMOD_BOOL* doublesided'])],
             '  float direct = 0, reverb = 0;\n  FMOD_BOOL sided = 0;\n'
             + call(F, 'GetPolygonAttributes', 'AIndex', '&direct', '&reverb', '&sided') + '\n'
             '  return TQuelmarFMODPolygonAttributes{direct, reverb, sided != 0};')
    ops += m('void SetPolygonAttributes(std::int32_t AIndex, const TQuelmarFMODPolygonAttributes& AValue)',
             [('FMOD_Geometry_SetPolygonAttributes', ['int index', 'float directocclusion', 'float reverbocclusion',
                                                      'FMOD_BOOL doublesided'])],
             call(F, 'SetPolygonAttributes', 'AIndex', 'AValue.DirectOcclusion', 'AValue.ReverbOcclusion',
                  'AValue.DoubleSided ? 1 : 0'))
    ops += m('void AddPolygon(TQuelmarFMODPolygon& APolygon)',
             [('FMOD_Geometry_AddPolygon', ['float directocclusion', 'float reverbocclusion', 'FMOD_BOOL doublesided',
                                            'int numvertices', 'const FMOD_VECTOR* vertices', 'int* polygonindex'])],
             '  if (APolygon.NumVertices < 0 || std::size_t(APolygon.NumVertices) > APolygon.Vertices.size())\n'
             '    throw Exception("FMOD: " + std::to_string(APolygon.NumVertices) + " vertices asked of an array of " +\n'
             '                    std::to_string(APolygon.Vertices.size()));\n'
             '  std::vector<FMOD_VECTOR> vertices;\n'
             '  for (std::int32_t i = 0; i < APolygon.NumVertices; ++i)\n'
             '    vertices.push_back(ToVector(APolygon.Vertices[std::size_t(i)]));\n'
             '  int index = 0;\n'
             + call(F, 'AddPolygon', 'APolygon.DirectOcclusion', 'APolygon.ReverbOcclusion',
                    'APolygon.DoubleSided ? 1 : 0', 'APolygon.NumVertices', 'vertices.data()',
                    'APolygon.PolygonIndex.empty() ? nullptr : &index') + '\n'
             '  if (!APolygon.PolygonIndex.empty())\n    APolygon.PolygonIndex[0] = index;')
    ops += getter_with_args(F, 'GetPolygonNumVertices', [('AIndex', 'int')], 'int', outname='numvertices')
    ops += m('void SetPolygonVertex(std::int32_t AIndex, std::int32_t AVertexIndex, const TPoint3D& AVertex)',
             [('FMOD_Geometry_SetPolygonVertex', ['int index', 'int vertexindex', 'const FMOD_VECTOR* vertex'])],
             '  const FMOD_VECTOR vertex = ToVector(AVertex);\n' + call(F, 'SetPolygonVertex', 'AIndex', 'AVertexIndex',
                                                                       '&vertex'))
    ops += m('TPoint3D GetPolygonVertex(std::int32_t AIndex, std::int32_t AVertexIndex)',
             [('FMOD_Geometry_GetPolygonVertex', ['int index', 'int vertexindex', 'FMOD_VECTOR* vertex'])],
             '  FMOD_VECTOR vertex{};\n' + call(F, 'GetPolygonVertex', 'AIndex', 'AVertexIndex', '&vertex') +
             '\n  return ToPoint3D(vertex);')
    ops += m('void Save(void* AData, std::int32_t* ADataSize)', [('FMOD_Geometry_Save', ['void* data', 'int* datasize'])],
             call(F, 'Save', 'AData', 'ADataSize'))
    ops += release_and_system(F, system=False)
    return ops


def system_ops():
    F = 'System'
    ops = []
    ops += prop(F, 'Version', 'r', 'uint')
    ops += m('void** GetOutputHandle()', [('FMOD_System_GetOutputHandle', ['void** handle'])],
             '  // The engine answers the address of its output\'s own handle.\n  void* handle = nullptr;\n'
             + call(F, 'GetOutputHandle', '&handle') + '\n  return static_cast<void**>(handle);')
    ops += m('std::shared_ptr<IQuelmarFMODChannelGroup> GetMasterChannelGroup()',
             [('FMOD_System_GetMasterChannelGroup', ['FMOD_CHANNELGROUP** channelgroup'])],
             '  FMOD_CHANNELGROUP* out = nullptr;\n' + call(F, 'GetMasterChannelGroup', '&out') +
             '\n  return std::static_pointer_cast<IQuelmarFMODChannelGroup>(%s);' % wrap_out('TQuelmarFMODChannelGroup'))
    ops += m('std::shared_ptr<IQuelmarFMODSoundGroup> GetMasterSoundGroup()',
             [('FMOD_System_GetMasterSoundGroup', ['FMOD_SOUNDGROUP** soundgroup'])],
             '  return TQuelmarFMODSoundGroup::GetMasterSoundGroup(SelfAsSystem());')
    ops += prop(F, 'ChannelsPlaying', 'r', 'TQuelmarFMODChannelsPlaying')
    ops += prop(F, 'CPUUsage', 'r', 'TQuelmarFMODCPUUsage')
    ops += m('TQuelmarFMODFileUsage GetFileUsgae()',
             [('FMOD_System_GetFileUsage', ['long long* samplebytesread', 'long long* streambytesread',
                                            'long long* otherbytesread'])],
             '  long long sample = 0, stream = 0, other = 0;\n' + call(F, 'GetFileUsage', '&sample', '&stream', '&other') +
             '\n  return TQuelmarFMODFileUsage{sample, stream, other};')
    ops += prop(F, 'SoundRAM', 'r', 'TQuelmarFMODSoundRAM')
    ops += prop(F, 'NumDrivers', 'r', 'int')
    ops += m('std::int32_t GetOutput()', [('FMOD_System_GetOutput', ['FMOD_OUTPUTTYPE* output'])],
             '  FMOD_OUTPUTTYPE value{};\n' + call(F, 'GetOutput', '&value') + '\n  return std::int32_t(value);')
    ops += m('void SetOutput(std::int32_t AValue)', [('FMOD_System_SetOutput', ['FMOD_OUTPUTTYPE output'])],
             call(F, 'SetOutput', 'FMOD_OUTPUTTYPE(AValue)'))
    ops += prop(F, 'Driver', 'rw', 'int')
    ops += prop(F, 'SoftwareChannels', 'rw', 'int')
    ops += prop(F, 'SoftwareFormat', 'rw', 'TQuelmarFMODSoftwareFormat')
    ops += prop(F, 'DSPBufferSize', 'rw', 'TQuelmarFMODDSPBufferSize')
    ops += m('FMOD_ADVANCEDSETTINGS GetAdvancedSettings()',
             [('FMOD_System_GetAdvancedSettings', ['FMOD_ADVANCEDSETTINGS* settings'])],
             '  // The engine checks the record\'s size field before it fills the record.\n'
             '  FMOD_ADVANCEDSETTINGS value{};\n  value.cbSize = int(sizeof value);\n'
             + call(F, 'GetAdvancedSettings', '&value') + '\n  return value;')
    ops += m('void SetAdvancedSettings(const FMOD_ADVANCEDSETTINGS& AValue)',
             [('FMOD_System_SetAdvancedSettings', ['FMOD_ADVANCEDSETTINGS* settings'])],
             '  FMOD_ADVANCEDSETTINGS value = AValue;\n' + call(F, 'SetAdvancedSettings', '&value'))
    ops += prop(F, 'OutputByPlugin', 'rw', 'uint')
    ops += prop(F, 'StreamBufferSize', 'rw', 'TQuelmarFMODStreamBufferSize')
    ops += prop(F, '_3DSettings', 'rw', 'TQuelmarFMOD3DSettings')
    ops += prop(F, '_3DNumListeners', 'rw', 'int')
    ops += prop(F, 'UserData', 'rw', 'ptr')
    ops += prop(F, 'RecordNumDrivers', 'r', 'TQuelmarFMODRecordNumDrivers')
    ops += m('float GetGeometrySettings()', [('FMOD_System_GetGeometrySettings', ['float* maxworldsize'])],
             '  float value = 0;\n' + call(F, 'GetGeometrySettings', '&value') + '\n  return value;')
    ops += m('void SetGeometrySettings(float AValue)', [('FMOD_System_SetGeometrySettings', ['float maxworldsize'])],
             call(F, 'SetGeometrySettings', 'AValue'))
    ops += m('std::string GetNetworkProxy()', [('FMOD_System_GetNetworkProxy', ['char* proxy', 'int proxylen'])],
             '  return ReadName([&](char* buffer, int size) { return FMODCall(FMOD_System_GetNetworkProxy)(Handle(), buffer, size); });')
    ops += m('void SetNetworkProxy(const std::string& AValue)', [('FMOD_System_SetNetworkProxy', ['const char* proxy'])],
             call(F, 'SetNetworkProxy', 'AValue.c_str()'))
    ops += prop(F, 'NetworkTimeout', 'rw', 'int')
    ops += simple(F, 'Update', [])
    ops += m('void GetDriverInfo(std::int32_t AIndex, const std::string& AName, TQuelmarFMODDriverInfo& AInfo)',
             [('FMOD_System_GetDriverInfo', ['int id', 'char* name', 'int namelen', 'FMOD_GUID* guid',
                                             'int* systemrate', 'FMOD_SPEAKERMODE* speakermode',
                                             'int* speakermodechannels'])],
             '  // The name comes back in a buffer of ours; AName is not needed as a buffer.\n  (void)AName;\n'
             '  std::array<char, 512> name{};\n  FMOD_SPEAKERMODE mode{};\n  AInfo = TQuelmarFMODDriverInfo{};\n'
             + call(F, 'GetDriverInfo', 'AIndex', 'name.data()', 'int(name.size())', '&AInfo.GUID', '&AInfo.SystemRate',
                    '&mode', '&AInfo.SpeakerModeChannels') + '\n'
             '  AInfo.SpeakerMode = std::int32_t(mode);\n  AInfo.Name = TrimmedText(name.data(), name.size());')
    ops += m('void SetPluginPath(const std::string& APath)', [('FMOD_System_SetPluginPath', ['const char* path'])],
             call(F, 'SetPluginPath', 'APath.c_str()'))
    ops += m('void LoadPlugin(const std::string& AFilename, std::uint32_t APriority, std::uint32_t& AHandle)',
             [('FMOD_System_LoadPlugin', ['const char* filename', 'unsigned int* handle', 'unsigned int priority'])],
             '  unsigned int handle = 0;\n' + call(F, 'LoadPlugin', 'AFilename.c_str()', '&handle', 'APriority') +
             '\n  AHandle = handle;')
    ops += simple(F, 'UnloadPlugin', [('AHandle', 'uint')])
    ops += m('std::int32_t GetNestedPlugins(std::uint32_t AHandle)',
             [('FMOD_System_GetNumNestedPlugins', ['unsigned int handle', 'int* count'])],
             '  int value = 0;\n' + call(F, 'GetNumNestedPlugins', 'AHandle', '&value') + '\n  return value;')
    ops += m('std::uint32_t GetNestedPlugin(std::uint32_t AHandle, std::int32_t AIndex)',
             [('FMOD_System_GetNestedPlugin', ['unsigned int handle', 'int index', 'unsigned int* nestedhandle'])],
             '  unsigned int value = 0;\n' + call(F, 'GetNestedPlugin', 'AHandle', 'AIndex', '&value') + '\n  return value;')
    ops += m('std::int32_t GetNumPlugins(std::int32_t APluginType)',
             [('FMOD_System_GetNumPlugins', ['FMOD_PLUGINTYPE plugintype', 'int* numplugins'])],
             '  int value = 0;\n' + call(F, 'GetNumPlugins', 'FMOD_PLUGINTYPE(APluginType)', '&value') + '\n  return value;')
    ops += m('std::uint32_t GetPluginHandle(std::int32_t APluginType, std::int32_t AIndex)',
             [('FMOD_System_GetPluginHandle', ['FMOD_PLUGINTYPE plugintype', 'int index', 'unsigned int* handle'])],
             '  unsigned int value = 0;\n' + call(F, 'GetPluginHandle', 'FMOD_PLUGINTYPE(APluginType)', 'AIndex',
                                                  '&value') + '\n  return value;')
    ops += m('void GetPluginInfo(std::uint32_t AHandle, const std::string& AName, TQuelmarFMODPluginInfo& AInfo)',
             [('FMOD_System_GetPluginInfo', ['unsigned int handle', 'FMOD_PLUGINTYPE* plugintype', 'char* name',
                                             'int namelen', 'unsigned int* version'])],
             '  (void)AName;\n  std::array<char, 512> name{};\n  FMOD_PLUGINTYPE type{};\n  unsigned int version = 0;\n'
             + call(F, 'GetPluginInfo', 'AHandle', '&type', 'name.data()', 'int(name.size())', '&version') + '\n'
             '  AInfo.PluginType = std::int32_t(type);\n  AInfo.Version = version;')
    ops += m('void CreateDSPByPlugin(std::uint32_t AHandle, std::shared_ptr<IQuelmarFMODDSP>& ADSP)',
             [('FMOD_System_CreateDSPByPlugin', ['unsigned int handle', 'FMOD_DSP** dsp'])],
             '  ADSP.reset();\n  FMOD_DSP* out = nullptr;\n' + call(F, 'CreateDSPByPlugin', 'AHandle', '&out') +
             '\n  ADSP = std::static_pointer_cast<IQuelmarFMODDSP>(%s);' % wrap_out('TQuelmarFMODDSP', owning=True))
    ops += m('void GetDSPInfoByPlugin(std::uint32_t AHandle, const FMOD_DSP_DESCRIPTION*& ADescr)',
             [('FMOD_System_GetDSPInfoByPlugin', ['unsigned int handle', 'const FMOD_DSP_DESCRIPTION** description'])],
             '  const FMOD_DSP_DESCRIPTION* description = nullptr;\n'
             + call(F, 'GetDSPInfoByPlugin', 'AHandle', '&description') + '\n  ADescr = description;')
    ops += m('std::uint32_t RegisterCodec(FMOD_CODEC_DESCRIPTION& ADescr, std::uint32_t APriority)',
             [('FMOD_System_RegisterCodec', ['FMOD_CODEC_DESCRIPTION* description', 'unsigned int* handle',
                                             'unsigned int priority'])],
             '  unsigned int handle = 0;\n' + call(F, 'RegisterCodec', '&ADescr', '&handle', 'APriority') +
             '\n  return handle;')
    ops += m('std::uint32_t RegisterDSP(const FMOD_DSP_DESCRIPTION& ADescr)',
             [('FMOD_System_RegisterDSP', ['const FMOD_DSP_DESCRIPTION* description', 'unsigned int* handle'])],
             '  unsigned int handle = 0;\n' + call(F, 'RegisterDSP', '&ADescr', '&handle') + '\n  return handle;')
    ops += m('std::uint32_t RegisterOutput(const FMOD_OUTPUT_DESCRIPTION& ADescr)',
             [('FMOD_System_RegisterOutput', ['const FMOD_OUTPUT_DESCRIPTION* description', 'unsigned int* handle'])],
             '  unsigned int handle = 0;\n' + call(F, 'RegisterOutput', '&ADescr', '&handle') + '\n  return handle;')
    ops += m('void GetSpeakerPosition(std::int32_t ASpeaker, float& AX, float& AY, bool& AActive)',
             [('FMOD_System_GetSpeakerPosition', ['FMOD_SPEAKER speaker', 'float* x', 'float* y', 'FMOD_BOOL* active'])],
             '  float x = 0, y = 0;\n  FMOD_BOOL active = 0;\n'
             + call(F, 'GetSpeakerPosition', 'FMOD_SPEAKER(ASpeaker)', '&x', '&y', '&active') + '\n'
             '  AX = x;\n  AY = y;\n  AActive = active != 0;')
    ops += m('void SetSpeakerPosition(std::int32_t ASpeaker, float AX, float AY, bool AActive)',
             [('FMOD_System_SetSpeakerPosition', ['FMOD_SPEAKER speaker', 'float x', 'float y', 'FMOD_BOOL active'])],
             call(F, 'SetSpeakerPosition', 'FMOD_SPEAKER(ASpeaker)', 'AX', 'AY', 'AActive ? 1 : 0'))
    ops += m('TQuelmarFMOD3DListenerAttr Get3DListenerAttributes(std::int32_t AListener)',
             [('FMOD_System_Get3DListenerAttributes', ['int listener', 'FMOD_VECTOR* pos', 'FMOD_VECTOR* vel',
                                                       'FMOD_VECTOR* forward', 'FMOD_VECTOR* up'])],
             '  FMOD_VECTOR pos{}, vel{}, forward{}, up{};\n'
             + call(F, 'Get3DListenerAttributes', 'AListener', '&pos', '&vel', '&forward', '&up') + '\n'
             '  return TQuelmarFMOD3DListenerAttr::Create(ToPoint3D(pos), ToPoint3D(vel), ToPoint3D(forward), ToPoint3D(up));')
    ops += m('void Set3DListenerAttributes(std::int32_t AListener, const TQuelmarFMOD3DListenerAttr& AValue)',
             [('FMOD_System_Set3DListenerAttributes', ['int listener', 'const FMOD_VECTOR* pos', 'const FMOD_VECTOR* vel',
                                                       'const FMOD_VECTOR* forward', 'const FMOD_VECTOR* up'])],
             '  const FMOD_VECTOR pos = ToVector(AValue.Pos), vel = ToVector(AValue.Vel);\n'
             '  const FMOD_VECTOR forward = ToVector(AValue._Forward), up = ToVector(AValue.Up);\n'
             + call(F, 'Set3DListenerAttributes', 'AListener', '&pos', '&vel', '&forward', '&up'))
    ops += m('void Set3DRolloffCallback(FMOD_3D_ROLLOFF_CALLBACK ACallback)',
             [('FMOD_System_Set3DRolloffCallback', ['FMOD_3D_ROLLOFF_CALLBACK callback'])],
             call(F, 'Set3DRolloffCallback', 'ACallback'))
    ops += simple(F, 'MixerSuspend', [])
    ops += simple(F, 'MixerResume', [])
    ops += m('void GetDefaultMixMatrix(std::int32_t ASourceSpeakerMode, std::int32_t ATargetSpeakerMode, std::int32_t AHop, float* AMatrix)',
             [('FMOD_System_GetDefaultMixMatrix', ['FMOD_SPEAKERMODE sourcespeakermode',
                                                   'FMOD_SPEAKERMODE targetspeakermode', 'float* matrix',
                                                   'int matrixhop'])],
             call(F, 'GetDefaultMixMatrix', 'FMOD_SPEAKERMODE(ASourceSpeakerMode)', 'FMOD_SPEAKERMODE(ATargetSpeakerMode)',
                  'AMatrix', 'AHop'))
    ops += m('std::int32_t GetSpeakerModeChannels(std::int32_t ASpeakerMode)',
             [('FMOD_System_GetSpeakerModeChannels', ['FMOD_SPEAKERMODE mode', 'int* channels'])],
             '  int value = 0;\n' + call(F, 'GetSpeakerModeChannels', 'FMOD_SPEAKERMODE(ASpeakerMode)', '&value') +
             '\n  return value;')
    ops += m('std::shared_ptr<IQuelmarFMODSound> CreateSoundFromFile(const std::string& AFileName, std::uint32_t AMode, FMOD_CREATESOUNDEXINFO* AExInfo)',
             [('FMOD_System_CreateSound', ['const char* name_or_data', 'FMOD_MODE mode', 'FMOD_CREATESOUNDEXINFO* exinfo',
                                           'FMOD_SOUND** sound'])],
             '  return TQuelmarFMODSound::CreateFromFile(SelfAsSystem(), AFileName, AMode, AExInfo);')
    ops += m('std::shared_ptr<IQuelmarFMODSound> CreateSoundFromStream(TMemoryStream& AStream, std::uint32_t AMode, FMOD_CREATESOUNDEXINFO* AExInfo)',
             [('FMOD_System_CreateStream', ['const char* name_or_data', 'FMOD_MODE mode', 'FMOD_CREATESOUNDEXINFO* exinfo',
                                            'FMOD_SOUND** sound'])],
             '  return TQuelmarFMODSound::CreateFromStream(SelfAsSystem(), AStream, AMode, AExInfo);')
    ops += m('std::shared_ptr<IQuelmarFMODDSP> CreateDSP(const FMOD_DSP_DESCRIPTION* ADescription)',
             [('FMOD_System_CreateDSP', ['const FMOD_DSP_DESCRIPTION* description', 'FMOD_DSP** dsp'])],
             '  return TQuelmarFMODDSP::CreateFromDescription(SelfAsSystem(), ADescription);')
    ops += m('std::shared_ptr<IQuelmarFMODDSP> CreateDSPByType(std::int32_t AType)',
             [('FMOD_System_CreateDSPByType', ['FMOD_DSP_TYPE type', 'FMOD_DSP** dsp'])],
             '  return TQuelmarFMODDSP::CreateFromType(SelfAsSystem(), AType);')
    ops += m('std::shared_ptr<IQuelmarFMODChannelGroup> CreateChannelGroup(const std::string& AName)',
             [('FMOD_System_CreateChannelGroup', ['const char* name', 'FMOD_CHANNELGROUP** channelgroup'])],
             '  return TQuelmarFMODChannelGroup::Create(SelfAsSystem(), AName);')
    ops += m('std::shared_ptr<IQuelmarFMODSoundGroup> CreateSoundGroup(const std::string& AName)',
             [('FMOD_System_CreateSoundGroup', ['const char* name', 'FMOD_SOUNDGROUP** soundgroup'])],
             '  return TQuelmarFMODSoundGroup::Create(SelfAsSystem(), AName);')
    ops += m('std::shared_ptr<IQuelmarFMODReverb3D> CreateReverb3D()',
             [('FMOD_System_CreateReverb3D', ['FMOD_REVERB3D** reverb'])],
             '  return TQuelmarFMODReverb3D::Create(SelfAsSystem());')
    for what, intf in (('Sound', 'IQuelmarFMODSound'), ('DSP', 'IQuelmarFMODDSP')):
        lib = 'PlaySound' if what == 'Sound' else 'PlayDSP'
        handle_t = 'FMOD_SOUND*' if what == 'Sound' else 'FMOD_DSP*'
        arg = 'ASound' if what == 'Sound' else 'ADSP'
        ops += m('void Play%s(const std::shared_ptr<%s>& %s, const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APaused)' % (what, intf, arg),
                 [('FMOD_System_' + lib, ['%s %s' % (handle_t, what.lower()), 'FMOD_CHANNELGROUP* channelgroup',
                                          'FMOD_BOOL paused', 'FMOD_CHANNEL** channel'])],
                 '  if (%s)\n    %s->Play(AChannelGroup, APaused);' % (arg, arg))
        ops += m('std::shared_ptr<IQuelmarFMODChannel> Play%sWithChannel(const std::shared_ptr<%s>& %s, const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APaused)' % (what, intf, arg),
                 [], '  return %s ? %s->PlayWithChannel(AChannelGroup, APaused) : nullptr;' % (arg, arg))
    ops += m('std::shared_ptr<IQuelmarFMODChannel> GetChannel(std::int32_t AChannelId)',
             [('FMOD_System_GetChannel', ['int channelid', 'FMOD_CHANNEL** channel'])],
             '  FMOD_CHANNEL* out = nullptr;\n' + call(F, 'GetChannel', 'AChannelId', '&out') +
             '\n  return std::static_pointer_cast<IQuelmarFMODChannel>(%s);' % wrap_out('TQuelmarFMODChannel'))
    ops += m('void AttachChannelGroupToPort(std::uint32_t APortType, std::uint64_t APortIndex, const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup, bool APassThru)',
             [('FMOD_System_AttachChannelGroupToPort', ['FMOD_PORT_TYPE porttype', 'FMOD_PORT_INDEX portindex',
                                                        'FMOD_CHANNELGROUP* channelgroup', 'FMOD_BOOL passThru'])],
             '  if (!AChannelGroup)\n    return;\n'
             + call(F, 'AttachChannelGroupToPort', 'APortType', 'APortIndex', 'HandleOf<FMOD_CHANNELGROUP>(AChannelGroup)',
                    'APassThru ? 1 : 0'))
    ops += m('void DetachChannelGroupFromPort(const std::shared_ptr<IQuelmarFMODChannelGroup>& AChannelGroup)',
             [('FMOD_System_DetachChannelGroupFromPort', ['FMOD_CHANNELGROUP* channelgroup'])],
             call(F, 'DetachChannelGroupFromPort', 'HandleOf<FMOD_CHANNELGROUP>(AChannelGroup)'))
    ops += m('void SetReverbProperties(std::int32_t AInstance, const FMOD_REVERB_PROPERTIES& AProps)',
             [('FMOD_System_SetReverbProperties', ['int instance', 'const FMOD_REVERB_PROPERTIES* prop'])],
             call(F, 'SetReverbProperties', 'AInstance', '&AProps'))
    ops += m('FMOD_REVERB_PROPERTIES GetReverbProperties(std::int32_t AInstance)',
             [('FMOD_System_GetReverbProperties', ['int instance', 'FMOD_REVERB_PROPERTIES* prop'])],
             '  FMOD_REVERB_PROPERTIES value{};\n' + call(F, 'GetReverbProperties', 'AInstance', '&value') +
             '\n  return value;')
    ops += simple(F, 'LockDSP', [])
    ops += simple(F, 'UnlockDSP', [])
    ops += m('TQuelmarFMODRecordDriverInfo GetRecordDriverInfo(std::int32_t ADriverId, const std::string& AName)',
             [('FMOD_System_GetRecordDriverInfo', ['int id', 'char* name', 'int namelen', 'FMOD_GUID* guid',
                                                   'int* systemrate', 'FMOD_SPEAKERMODE* speakermode',
                                                   'int* speakermodechannels', 'FMOD_DRIVER_STATE* state'])],
             '  (void)AName;\n  std::array<char, 512> name{};\n  FMOD_SPEAKERMODE mode{};\n  TQuelmarFMODRecordDriverInfo info;\n'
             + call(F, 'GetRecordDriverInfo', 'ADriverId', 'name.data()', 'int(name.size())', '&info.GUID',
                    '&info.SystemRate', '&mode', '&info.SpeakerModeChannels', '&info.State') + '\n'
             '  info.SpeakerMode = std::int32_t(mode);\n  info.Name = TrimmedText(name.data(), name.size());\n  return info;')
    ops += getter_with_args(F, 'GetRecordPosition', [('ADriverId', 'int')], 'uint', outname='position')
    ops += m('void RecordStart(std::int32_t ADriverId, const std::shared_ptr<IQuelmarFMODSound>& ASound, bool ALoop)',
             [('FMOD_System_RecordStart', ['int id', 'FMOD_SOUND* sound', 'FMOD_BOOL loop'])],
             '  if (!ASound)\n    return;\n' + call(F, 'RecordStart', 'ADriverId', 'HandleOf<FMOD_SOUND>(ASound)',
                                                    'ALoop ? 1 : 0'))
    ops += simple(F, 'RecordStop', [('ADriverId', 'int')])
    ops += m('bool IsRecording(std::int32_t ADriverId)',
             [('FMOD_System_IsRecording', ['int id', 'FMOD_BOOL* recording'])],
             '  FMOD_BOOL value = 0;\n' + call(F, 'IsRecording', 'ADriverId', '&value') + '\n  return value != 0;')
    ops += m('std::shared_ptr<IQuelmarFMODGeometry> CreateGeometry(std::int32_t AMaxPolygons, std::int32_t AMaxVertices)',
             [('FMOD_System_CreateGeometry', ['int maxpolygons', 'int maxvertices', 'FMOD_GEOMETRY** geometry'])],
             '  return TQuelmarFMODGeometry::Create(SelfAsSystem(), AMaxPolygons, AMaxVertices);')
    ops += m('std::shared_ptr<IQuelmarFMODGeometry> LoadGeometry(const void* AData, std::int32_t ADatasize)',
             [('FMOD_System_LoadGeometry', ['const void* data', 'int datasize', 'FMOD_GEOMETRY** geometry'])],
             '  return TQuelmarFMODGeometry::CreateFromData(SelfAsSystem(), AData, ADatasize);')
    ops += m('void GetGeometryOcclusion(const TPoint3D& AListener, const TPoint3D& ASource, TQuelmarFMODGeometryOcclusion& AResult)',
             [('FMOD_System_GetGeometryOcclusion', ['const FMOD_VECTOR* listener', 'const FMOD_VECTOR* source',
                                                    'float* direct', 'float* reverb'])],
             '  const FMOD_VECTOR listener = ToVector(AListener), source = ToVector(ASource);\n  float direct = 0, reverb = 0;\n'
             + call(F, 'GetGeometryOcclusion', '&listener', '&source', '&direct', '&reverb') + '\n'
             '  AResult = TQuelmarFMODGeometryOcclusion{direct, reverb};')
    # Entry points the wrapper uses outside the interface, or that only exist in the table.
    ops.append(dict(decl=None, body=None, protos=[
        ('FMOD_System_Create', ['FMOD_SYSTEM** system']),
        ('FMOD_System_Release', []),
        ('FMOD_System_Init', ['int maxchannels', 'FMOD_INITFLAGS flags', 'void* extradriverdata']),
        ('FMOD_System_Close', []),
        ('FMOD_System_SetFileSystem', ['FMOD_FILE_OPEN_CALLBACK useropen', 'FMOD_FILE_CLOSE_CALLBACK userclose',
                                       'FMOD_FILE_READ_CALLBACK userread', 'FMOD_FILE_SEEK_CALLBACK userseek',
                                       'FMOD_FILE_ASYNCREAD_CALLBACK userasyncread',
                                       'FMOD_FILE_ASYNCCANCEL_CALLBACK userasynccancel', 'int blockalign']),
        ('FMOD_System_AttachFileSystem', ['FMOD_FILE_OPEN_CALLBACK useropen', 'FMOD_FILE_CLOSE_CALLBACK userclose',
                                          'FMOD_FILE_READ_CALLBACK userread', 'FMOD_FILE_SEEK_CALLBACK userseek']),
        ('FMOD_System_SetCallback', ['FMOD_SYSTEM_CALLBACK callback', 'FMOD_SYSTEM_CALLBACK_TYPE callbackmask']),
    ]))
    return ops


HANDLES = {'System': 'FMOD_SYSTEM', 'Sound': 'FMOD_SOUND', 'Channel': 'FMOD_CHANNEL', 'ChannelGroup': 'FMOD_CHANNELGROUP',
           'SoundGroup': 'FMOD_SOUNDGROUP', 'DSP': 'FMOD_DSP', 'DSPConnection': 'FMOD_DSPCONNECTION',
           'Reverb3D': 'FMOD_REVERB3D', 'Geometry': 'FMOD_GEOMETRY'}

FAMILIES = [
    ('ChannelGroup', channel_group_ops, ['TQuelmarFMODMixMatrix', 'TQuelmarFMODMixLevelsOutput', 'TQuelmarFMOD3DMinMaxDistance',
                                          'TQuelmarFMOD3DAttributes', 'TQuelmarFMOD3DCustomRolloff', 'TQuelmarFMOD3DConeSettings',
                                          'TQuelmarFMOD3DOcclusion', 'TQuelmarFMOD3DDistanceFilter', 'TQuelmarFMODDelay',
                                          'TQuelmarFMODFadePoints']),
    ('SoundGroup', sound_group_ops, []),
    ('Channel', channel_ops, ['TQuelmarFMODLoopPoints']),
    ('Sound', sound_ops, ['TQuelmarFMODSoundDefaults', 'TQuelmarFMODSoundFormat', 'TQuelmarFMODSoundNumTags',
                          'TQuelmarFMODOpenState', 'TQuelmarFMODSyncPointInfo']),
    ('DSP', dsp_ops, ['TQuelmarFMODWetDryMix', 'TQuelmarFMODChannelFormat', 'TQuelmarFMODDSPInfo']),
    ('DSPConnection', dsp_connection_ops, []),
    ('Reverb3D', reverb_ops, ['TQuelmarFMOD3DReverbAttributes']),
    ('Geometry', geometry_ops, ['TQuelmarFMODOrientation', 'TQuelmarFMODMaxPolygons', 'TQuelmarFMODPolygon',
                                'TQuelmarFMODPolygonAttributes']),
    ('System', system_ops, ['TQuelmarFMODDriverInfo', 'TQuelmarFMODSoftwareFormat', 'TQuelmarFMODDSPBufferSize',
                            'TQuelmarFMODPluginInfo', 'TQuelmarFMODStreamBufferSize', 'TQuelmarFMOD3DSettings',
                            'TQuelmarFMOD3DListenerAttr', 'TQuelmarFMODChannelsPlaying', 'TQuelmarFMODCPUUsage',
                            'TQuelmarFMODFileUsage', 'TQuelmarFMODSoundRAM', 'TQuelmarFMODRecordNumDrivers',
                            'TQuelmarFMODRecordDriverInfo', 'TQuelmarFMODGeometryOcclusion']),
]

# The entry points outside the families, with their prototypes.
EXTRA_PROTOS = [
    ('FMOD_Debug_Initialize', 'FMOD_DEBUG_FLAGS flags, FMOD_DEBUG_MODE mode, FMOD_DEBUG_CALLBACK callback, const char* filename'),
    ('FMOD_Memory_Initialize', 'void* poolmem, int poollen, FMOD_MEMORY_ALLOC_CALLBACK useralloc, '
                               'FMOD_MEMORY_REALLOC_CALLBACK userrealloc, FMOD_MEMORY_FREE_CALLBACK userfree, '
                               'FMOD_MEMORY_TYPE memtypeflags'),
    ('FMOD_Memory_GetStats', 'int* currentalloced, int* maxalloced, FMOD_BOOL blocking'),
    ('FMOD_File_SetDiskBusy', 'int busy'),
    ('FMOD_File_GetDiskBusy', 'int* busy'),
]

HEADER = '// Written by tools/generate-audio-wrappers.py from its table; change the table, not this file.\n'


def family_ops():
    result = {}
    for fam, fn, _ in FAMILIES:
        result[fam] = fn()
    return result


def write(path, text):
    full = os.path.join(OUT, path)
    old = open(full).read() if os.path.exists(full) else None
    if old != text:
        with open(full, 'w') as f:
            f.write(text)
        print('wrote', path)


def gen_functions(ops_by_fam):
    seen = {}
    lines = [HEADER.rstrip(), '#pragma once',
             '// Prototypes of every engine entry point. The engine library defines the ones it implements (so the',
             '// compiler checks both sides agree) and the wrapper takes each one\'s type from here to call the',
             '// pointer it looked up by name; it never links against them.',
             '#include "lib/audio/Quelmar.Audio.FMOD.Lib.Codec.h"',
             '#include "lib/audio/Quelmar.Audio.FMOD.Lib.DSP.h"',
             '#include "lib/audio/Quelmar.Audio.FMOD.Lib.Output.h"',
             '', 'extern "C" {', '']
    for name, params in EXTRA_PROTOS:
        lines.append('FMOD_RESULT %s(%s);' % (name, params))
        seen[name] = params
    for fam, _, _ in FAMILIES:
        lines.append('')
        lines.append('// ---- %s %s' % (fam, '-' * (96 - len(fam))))
        for op in ops_by_fam[fam]:
            for name, params in op['protos']:
                full = ', '.join(['%s* %s' % (HANDLES[name.split('_')[1]], name.split('_')[1].lower())] + params) \
                    if name != 'FMOD_System_Create' else ', '.join(params)
                if name in seen:
                    if seen[name] != full:
                        sys.exit('conflicting prototypes for %s:\n  %s\n  %s' % (name, seen[name], full))
                    continue
                seen[name] = full
                lines.append('FMOD_RESULT %s(%s);' % (name, full))
    lines += ['', '} // extern "C"', '']
    return '\n'.join(lines), list(seen)


def classname(fam):
    return 'TQuelmarFMOD' + fam


def intfname(fam):
    return 'IQuelmarFMOD' + fam


INTF_MODULE = {'ChannelGroup': 'ChannelGroup', 'SoundGroup': 'SoundGroup', 'Channel': 'Channel', 'Sound': 'Sound',
               'DSP': 'DSP', 'DSPConnection': 'DSP', 'Reverb3D': 'Reverb3D', 'Geometry': 'Geometry', 'System': 'System'}


def gen_interfaces(ops_by_fam):
    files = {}
    for fam, _, records in FAMILIES:
        mod = INTF_MODULE[fam]
        files.setdefault(mod, {'records': [], 'intfs': []})
        files[mod]['records'] += records
        files[mod]['intfs'].append(fam)
    home = {r: mod for mod, content in files.items() for r in content['records']}
    for mod, content in files.items():
        used = set()
        for fam in content['intfs']:
            for op in ops_by_fam[fam]:
                for r, where in home.items():
                    if op['decl'] and r in op['decl'] and where != mod:
                        used.add(where)
        includes = ['#include "lib/audio/Quelmar.Audio.FMOD.Intf.%s.h"' % u for u in sorted(used)]
        lines = [HEADER.rstrip(), '#pragma once',
                 '// The %s interface%s of the audio wrapper family and the value records %s.' % (
                     ' and '.join(intfname(f) for f in content['intfs']), 's' if len(content['intfs']) > 1 else '',
                     'their operations use'),
                 '#include <array>', '#include <cstdint>', '#include <memory>', '#include <string>', '#include <vector>', '',
                 '#include "lib/audio/Quelmar.Audio.FMOD.Intf.Base.h"'] + includes + ['']
        for r in content['records']:
            lines.append(record_text(r))
            lines.append('')
        for fam in content['intfs']:
            lines.append('class %s : public IQuelmarFMODInterface {' % intfname(fam))
            lines.append('public:')
            for op in ops_by_fam[fam]:
                if op['decl']:
                    decl = op['decl'].replace(' = nullptr', ' = nullptr')
                    lines.append('  virtual %s = 0;' % decl)
            lines.append('};')
            lines.append('')
        write('Quelmar.Audio.FMOD.Intf.%s.h' % mod, '\n'.join(lines))


def strip_default(decl):
    return decl.replace(' = nullptr', '')


CLASS_EXTRA = {
    'ChannelGroup': ('''  // A new group named AName, owned by the wrapper.
  static std::shared_ptr<IQuelmarFMODChannelGroup> Create(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                          const std::string& AName);''',
                     '''std::shared_ptr<IQuelmarFMODChannelGroup> TQuelmarFMODChannelGroup::Create(
    const std::shared_ptr<IQuelmarFMODSystem>& ASystem, const std::string& AName)
{
  FMOD_CHANNELGROUP* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_CreateChannelGroup)(HandleOf<FMOD_SYSTEM>(ASystem), AName.c_str(), &out));
  return Wrap<TQuelmarFMODChannelGroup>(out, true);
}
'''),
    'SoundGroup': ('''  static std::shared_ptr<IQuelmarFMODSoundGroup> Create(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                        const std::string& AName);
  // The system's master group, which the system owns: the wrapper never releases it.
  static std::shared_ptr<IQuelmarFMODSoundGroup> GetMasterSoundGroup(const std::shared_ptr<IQuelmarFMODSystem>& ASystem);''',
                   '''std::shared_ptr<IQuelmarFMODSoundGroup> TQuelmarFMODSoundGroup::Create(
    const std::shared_ptr<IQuelmarFMODSystem>& ASystem, const std::string& AName)
{
  FMOD_SOUNDGROUP* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_CreateSoundGroup)(HandleOf<FMOD_SYSTEM>(ASystem), AName.c_str(), &out));
  return Wrap<TQuelmarFMODSoundGroup>(out, true);
}

std::shared_ptr<IQuelmarFMODSoundGroup> TQuelmarFMODSoundGroup::GetMasterSoundGroup(
    const std::shared_ptr<IQuelmarFMODSystem>& ASystem)
{
  FMOD_SOUNDGROUP* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_GetMasterSoundGroup)(HandleOf<FMOD_SYSTEM>(ASystem), &out));
  return Wrap<TQuelmarFMODSoundGroup>(out, false);
}
'''),
    'DSP': ('''  static std::shared_ptr<IQuelmarFMODDSP> CreateFromDescription(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                                 const FMOD_DSP_DESCRIPTION* ADescription);
  static std::shared_ptr<IQuelmarFMODDSP> CreateFromType(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                          std::int32_t AType);''',
            '''std::shared_ptr<IQuelmarFMODDSP> TQuelmarFMODDSP::CreateFromDescription(
    const std::shared_ptr<IQuelmarFMODSystem>& ASystem, const FMOD_DSP_DESCRIPTION* ADescription)
{
  FMOD_DSP* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_CreateDSP)(HandleOf<FMOD_SYSTEM>(ASystem), ADescription, &out));
  return Wrap<TQuelmarFMODDSP>(out, true);
}

std::shared_ptr<IQuelmarFMODDSP> TQuelmarFMODDSP::CreateFromType(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                                  std::int32_t AType)
{
  FMOD_DSP* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_CreateDSPByType)(HandleOf<FMOD_SYSTEM>(ASystem), FMOD_DSP_TYPE(AType), &out));
  return Wrap<TQuelmarFMODDSP>(out, true);
}
'''),
    'Reverb3D': ('''  static std::shared_ptr<IQuelmarFMODReverb3D> Create(const std::shared_ptr<IQuelmarFMODSystem>& ASystem);''',
                 '''std::shared_ptr<IQuelmarFMODReverb3D> TQuelmarFMODReverb3D::Create(const std::shared_ptr<IQuelmarFMODSystem>& ASystem)
{
  FMOD_REVERB3D* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_CreateReverb3D)(HandleOf<FMOD_SYSTEM>(ASystem), &out));
  return Wrap<TQuelmarFMODReverb3D>(out, true);
}
'''),
    'Geometry': ('''  static std::shared_ptr<IQuelmarFMODGeometry> Create(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                      std::int32_t AMaxPolygons, std::int32_t AMaxVertices);
  static std::shared_ptr<IQuelmarFMODGeometry> CreateFromData(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                              const void* AData, std::int32_t ADatasize);''',
                 '''std::shared_ptr<IQuelmarFMODGeometry> TQuelmarFMODGeometry::Create(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                                    std::int32_t AMaxPolygons, std::int32_t AMaxVertices)
{
  FMOD_GEOMETRY* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_CreateGeometry)(HandleOf<FMOD_SYSTEM>(ASystem), AMaxPolygons, AMaxVertices, &out));
  return Wrap<TQuelmarFMODGeometry>(out, true);
}

std::shared_ptr<IQuelmarFMODGeometry> TQuelmarFMODGeometry::CreateFromData(
    const std::shared_ptr<IQuelmarFMODSystem>& ASystem, const void* AData, std::int32_t ADatasize)
{
  FMOD_GEOMETRY* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_LoadGeometry)(HandleOf<FMOD_SYSTEM>(ASystem), AData, ADatasize, &out));
  return Wrap<TQuelmarFMODGeometry>(out, true);
}
'''),
}

# Release and system-object lookup per family: (release entry or None, system-object entry or None).
LIFETIME = {
    'ChannelGroup': ('FMOD_ChannelGroup_Release', 'FMOD_ChannelGroup_GetSystemObject'),
    'SoundGroup': ('FMOD_SoundGroup_Release', 'FMOD_SoundGroup_GetSystemObject'),
    'Channel': (None, 'FMOD_Channel_GetSystemObject'),
    'Sound': ('FMOD_Sound_Release', 'FMOD_Sound_GetSystemObject'),
    'DSP': ('FMOD_DSP_Release', 'FMOD_DSP_GetSystemObject'),
    'DSPConnection': (None, None),
    'Reverb3D': ('FMOD_Reverb3D_Release', None),
    'Geometry': ('FMOD_Geometry_Release', None),
}

CLASS_MODULE = {'ChannelGroup': 'ChannelGroup', 'SoundGroup': 'SoundGroup', 'Channel': 'Channel', 'Sound': 'Sound',
                'DSP': 'DSP', 'DSPConnection': 'DSP', 'Reverb3D': 'Reverb3D', 'Geometry': 'Geometry',
                'System': 'System'}
LIFETIME['System'] = (None, None)

SYSTEM_DECL = '''  // Creates the engine's system, checks its version (at least 1.10.08) and initialises it for 32
  // channels with right-handed 3D coordinates. A failing step releases the engine's system before the
  // error leaves.
  static std::shared_ptr<IQuelmarFMODSystem> Create();'''

SYSTEM_DEF = '''std::shared_ptr<IQuelmarFMODSystem> TQuelmarFMODSystem::Create()
{
  FMOD_SYSTEM* system = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_Create)(&system));
  try {
    std::uint32_t version = 0;
    CheckFMODResult(FMODCall(FMOD_System_GetVersion)(system, &version));
    if (version < FMOD_VERSION)
      throw Exception("FMOD lib version " + std::to_string(version) + " doesn\u00B4t match header version " +
                      std::to_string(FMOD_VERSION));
    CheckFMODResult(FMODCall(FMOD_System_Init)(system, 32, FMOD_INIT_3D_RIGHTHANDED, nullptr));
  } catch (...) {
    ReleaseQuietly(TFMODEntry::FMOD_System_Release, system);
    throw;
  }
  return Wrap<TQuelmarFMODSystem>(system, true);
}

std::shared_ptr<IQuelmarFMODSystem> TQuelmarFMODSystem::SelfAsSystem() { return shared_from_this(); }
'''

SYSTEM_DESTRUCTOR = '''  // Close, then release; failures are logged, never raised from here.
  if (FHandle != nullptr && FOwnsHandle) {
    LogFailure("FMOD_System_Close", CallQuietly(TFMODEntry::FMOD_System_Close, Handle()));
    LogFailure("FMOD_System_Release", CallQuietly(TFMODEntry::FMOD_System_Release, Handle()));
  }'''


def gen_classes(ops_by_fam):
    modules = {}
    for fam in CLASS_MODULE:
        modules.setdefault(CLASS_MODULE[fam], []).append(fam)
    for mod, fams in modules.items():
        h = [HEADER.rstrip(), '#pragma once',
             '// %s: the wrapper class%s over the engine\'s %s object%s.' % (
                 ', '.join(classname(f) for f in fams), 'es' if len(fams) > 1 else '',
                 ' and '.join(f for f in fams), 's' if len(fams) > 1 else ''),
             '#include "lib/audio/Quelmar.Audio.FMOD.Custom.h"',
             '#include "lib/audio/Quelmar.Audio.FMOD.Intf.%s.h"' % INTF_MODULE[fams[0]], '']
        if mod == 'Sound':
            h.insert(-1, '#include "platform/Streams.h"')
        c = [HEADER.rstrip(), '#include "lib/audio/Quelmar.Audio.FMOD.%s.h"' % mod, '',
             '#include <algorithm>', '',
             '#include "lib/audio/Quelmar.Audio.FMOD.ChannelGroup.h"',
             '#include "lib/audio/Quelmar.Audio.FMOD.Channel.h"',
             '#include "lib/audio/Quelmar.Audio.FMOD.DSP.h"',
             '#include "lib/audio/Quelmar.Audio.FMOD.Geometry.h"',
             '#include "lib/audio/Quelmar.Audio.FMOD.Reverb3D.h"',
             '#include "lib/audio/Quelmar.Audio.FMOD.Sound.h"',
             '#include "lib/audio/Quelmar.Audio.FMOD.SoundGroup.h"',
             '#include "lib/audio/Quelmar.Audio.FMOD.System.h"',
             '#include "platform/Exceptions.h"', '']
        for fam in fams:
            cls, intf = classname(fam), intfname(fam)
            release, system = LIFETIME[fam]
            h.append('class %s final : public TQuelmarFMODObject<%s> {' % (cls, intf))
            h.append('public:')
            h.append('  // Wraps AHandle; the wrapper releases it when it owns it and its last reference goes.')
            h.append('  explicit %s(void* AHandle, bool AOwnsHandle = true) : TQuelmarFMODObject(AHandle, AOwnsHandle) {}' % cls)
            h.append('  ~%s() override;' % cls)
            if system:
                h.append('  void* SystemObject() override;')
            if fam in CLASS_EXTRA:
                h.append(CLASS_EXTRA[fam][0])
            if fam == 'Sound':
                h.append(SOUND_EXTRA_DECL)
            if fam == 'System':
                h.append(SYSTEM_DECL)
            h.append('')
            for op in ops_by_fam[fam]:
                if op['decl']:
                    h.append('  %s override;' % strip_default(op['decl']))
            h.append('')
            h.append('private:')
            h.append('  %s* Handle() const { return static_cast<%s*>(FHandle); }' % (HANDLES[fam], HANDLES[fam]))
            if fam == 'Sound':
                h.append('  std::shared_ptr<const std::vector<std::uint8_t>> FBytes; // bytes a stream reads, kept as long as the sound')
            if fam == 'System':
                h.append('  std::shared_ptr<IQuelmarFMODSystem> SelfAsSystem();')
            h.append('};')
            h.append('')
            # Definitions.
            c.append('// ---- %s %s' % (cls, '-' * (96 - len(cls))))
            c.append('')
            c.append('%s::~%s()' % (cls, cls))
            c.append('{')
            if fam == 'System':
                c.append(SYSTEM_DESTRUCTOR)
            elif release:
                c.append('  // The release\'s result is ignored: a destructor never raises.')
                c.append('  if (FHandle != nullptr && FOwnsHandle)')
                c.append('    ReleaseQuietly(TFMODEntry::%s, Handle());' % release)
            else:
                c.append('  // The engine owns channels and connections: nothing to release.')
            c.append('  FHandle = nullptr;')
            c.append('}')
            c.append('')
            if system:
                c.append('void* %s::SystemObject()' % cls)
                c.append('{')
                c.append('  FMOD_SYSTEM* system = nullptr;')
                c.append('  CheckFMODResult(FMODCall(%s)(Handle(), &system));' % system)
                c.append('  return system;')
                c.append('}')
                c.append('')
            if fam in CLASS_EXTRA:
                c.append(CLASS_EXTRA[fam][1])
            if fam == 'Sound':
                c.append(SOUND_EXTRA_DEF)
            if fam == 'System':
                c.append(SYSTEM_DEF)
            for op in ops_by_fam[fam]:
                if not op['decl']:
                    continue
                decl = strip_default(op['decl'])
                # Put the class name before the function name.
                paren = decl.index('(')
                head, rest = decl[:paren], decl[paren:]
                sp = head.rindex(' ')
                c.append('%s %s::%s%s' % (head[:sp], cls, head[sp + 1:], rest))
                c.append('{')
                c.append(op['body'])
                c.append('}')
                c.append('')
        write('Quelmar.Audio.FMOD.%s.h' % mod, '\n'.join(h))
        write('Quelmar.Audio.FMOD.%s.cpp' % mod, '\n'.join(c))


SOUND_EXTRA_DECL = '''  // A sound from a file (its name as 8-bit text); AMode and AExInfo go to the engine unchanged.
  static std::shared_ptr<IQuelmarFMODSound> CreateFromFile(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                           const std::string& AFileName, std::uint32_t AMode,
                                                           FMOD_CREATESOUNDEXINFO* AExInfo);
  // A sound read from ALength bytes at AData. Without AExInfo a create-info record of 232 bytes carries
  // the length. The engine may read the bytes for the sound's whole life: the caller keeps them.
  static std::shared_ptr<IQuelmarFMODSound> CreateFromStream(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                             const void* AData, std::uint32_t ALength,
                                                             std::uint32_t AMode, FMOD_CREATESOUNDEXINFO* AExInfo);
  // The memory stream's whole block (its position is not used). The sound keeps a copy of the bytes,
  // so the caller may free the stream at once.
  static std::shared_ptr<IQuelmarFMODSound> CreateFromStream(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                             TMemoryStream& AStream, std::uint32_t AMode,
                                                             FMOD_CREATESOUNDEXINFO* AExInfo);
  // Reads the stream from its position to its end into bytes the sound keeps.
  static std::shared_ptr<IQuelmarFMODSound> CreateFromStream(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                             TStream& AStream, std::uint32_t AMode,
                                                             FMOD_CREATESOUNDEXINFO* AExInfo);
  // Bytes the engine reads while the sound lives.
  void KeepBytes(std::shared_ptr<const std::vector<std::uint8_t>> ABytes);'''

SOUND_EXTRA_DEF = '''std::shared_ptr<IQuelmarFMODSound> TQuelmarFMODSound::CreateFromFile(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                                   const std::string& AFileName, std::uint32_t AMode,
                                                                   FMOD_CREATESOUNDEXINFO* AExInfo)
{
  FMOD_SOUND* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_CreateSound)(HandleOf<FMOD_SYSTEM>(ASystem), AFileName.c_str(), AMode, AExInfo, &out));
  return Wrap<TQuelmarFMODSound>(out, true);
}

std::shared_ptr<IQuelmarFMODSound> TQuelmarFMODSound::CreateFromStream(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                                     const void* AData, std::uint32_t ALength,
                                                                     std::uint32_t AMode, FMOD_CREATESOUNDEXINFO* AExInfo)
{
  FMOD_CREATESOUNDEXINFO info{};
  if (AExInfo == nullptr) {
    info.cbsize = 232;
    info.length = ALength;
    AExInfo = &info;
  }
  FMOD_SOUND* out = nullptr;
  CheckFMODResult(FMODCall(FMOD_System_CreateStream)(HandleOf<FMOD_SYSTEM>(ASystem), static_cast<const char*>(AData),
                                                     AMode, AExInfo, &out));
  return Wrap<TQuelmarFMODSound>(out, true);
}

namespace {

std::shared_ptr<IQuelmarFMODSound> StreamFromBytes(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                   std::shared_ptr<const std::vector<std::uint8_t>> ABytes,
                                                   std::uint32_t AMode, FMOD_CREATESOUNDEXINFO* AExInfo)
{
  if (ABytes->size() > 0xFFFFFFFFu)
    throw Exception("FMOD: a sound of " + std::to_string(ABytes->size()) + " bytes is too large");
  auto sound = TQuelmarFMODSound::CreateFromStream(ASystem, ABytes->data(), std::uint32_t(ABytes->size()), AMode, AExInfo);
  static_cast<TQuelmarFMODSound&>(*sound).KeepBytes(std::move(ABytes));
  return sound;
}

} // namespace

std::shared_ptr<IQuelmarFMODSound> TQuelmarFMODSound::CreateFromStream(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                                     TMemoryStream& AStream, std::uint32_t AMode,
                                                                     FMOD_CREATESOUNDEXINFO* AExInfo)
{
  const auto* begin = static_cast<const std::uint8_t*>(AStream.Memory());
  return StreamFromBytes(ASystem, std::make_shared<const std::vector<std::uint8_t>>(begin, begin + AStream.Size()),
                         AMode, AExInfo);
}

std::shared_ptr<IQuelmarFMODSound> TQuelmarFMODSound::CreateFromStream(const std::shared_ptr<IQuelmarFMODSystem>& ASystem,
                                                                     TStream& AStream, std::uint32_t AMode,
                                                                     FMOD_CREATESOUNDEXINFO* AExInfo)
{
  const std::int64_t size = AStream.Size() - AStream.Position();
  std::vector<std::uint8_t> bytes(std::size_t(std::max<std::int64_t>(size, 0)));
  AStream.ReadBuffer(bytes.data(), std::int64_t(bytes.size()));
  return StreamFromBytes(ASystem, std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)), AMode, AExInfo);
}

void TQuelmarFMODSound::KeepBytes(std::shared_ptr<const std::vector<std::uint8_t>> ABytes) { FBytes = std::move(ABytes); }
'''


# How many entry points each family of the engine has (380 in all).
FAMILY_SIZES = {'Debug': 1, 'Memory': 2, 'File': 2, 'System': 93, 'Sound': 43, 'Channel': 76, 'ChannelGroup': 69,
                'SoundGroup': 17, 'DSP': 39, 'DSPConnection': 9, 'Reverb3D': 9, 'Geometry': 20}


def gen_entries(names):
    order = list(FAMILY_SIZES)
    by_family = {}
    for n in names:
        by_family.setdefault(n.split('_')[1], []).append(n)
    for fam, size in FAMILY_SIZES.items():
        if len(by_family.get(fam, [])) != size:
            sys.exit('family %s has %d entry points in the table, the engine has %d' % (
                fam, len(by_family.get(fam, [])), size))
    lines = [HEADER.rstrip(), '#pragma once',
             '// Every entry point of the engine by name, in its family order (380 names): the table the audio',
             '// layer fills when it loads the library.', '',
             '#define QV_FMOD_ENTRY_POINTS(X) \\']
    for fam in order:
        lines.append('  /* %s */ \\' % fam)
        for n in by_family[fam]:
            lines.append('  X(%s) \\' % n)
    lines.append('  /* end of the list */')
    lines.append('')
    return '\n'.join(lines)


def main():
    ops = family_ops()
    functions, names = gen_functions(ops)
    write('Quelmar.Audio.FMOD.Lib.Functions.h', functions)
    write('Quelmar.Audio.FMOD.Lib.Entries.h', gen_entries(names))
    gen_interfaces(ops)
    gen_classes(ops)


if __name__ == '__main__':
    main()
