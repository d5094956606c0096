#include "midi/names.h"

// Program number order, eight to a family.
static const WCHAR *const instrumentNames[128] = {
    // piano
    L"アコースティックグランドピアノ", // 0 acoustic grand piano
    L"ブライトアコースティックピアノ", // 1 bright acoustic piano
    L"エレクトリックグランドピアノ",   // 2 electric grand piano
    L"ホンキートンクピアノ",           // 3 honky-tonk piano
    L"エレクトリックピアノ1",          // 4 electric piano 1
    L"エレクトリックピアノ2",          // 5 electric piano 2
    L"ハープシコード",                 // 6 harpsichord
    L"クラビネット",                   // 7 clavinet
    // chromatic percussion
    L"チェレスタ",           // 8 celesta
    L"グロッケンシュピール", // 9 glockenspiel
    L"オルゴール",           // 10 music box
    L"ヴィブラフォン",       // 11 vibraphone
    L"マリンバ",             // 12 marimba
    L"シロフォン",           // 13 xylophone
    L"チューブラーベル",     // 14 tubular bells
    L"ダルシマー",           // 15 dulcimer
    // organ
    L"ドローバーオルガン",   // 16 drawbar organ
    L"パーカッシブオルガン", // 17 percussive organ
    L"ロックオルガン",       // 18 rock organ
    L"チャーチオルガン",     // 19 church organ
    L"リードオルガン",       // 20 reed organ
    L"アコーディオン",       // 21 accordion
    L"ハーモニカ",           // 22 harmonica
    L"タンゴアコーディオン", // 23 tango accordion
    // guitar
    L"ナイロンギター",         // 24 acoustic guitar (nylon)
    L"スチールギター",         // 25 acoustic guitar (steel)
    L"ジャズギター",           // 26 electric guitar (jazz)
    L"クリーンギター",         // 27 electric guitar (clean)
    L"ミュートギター",         // 28 electric guitar (muted)
    L"オーバードライブギター", // 29 overdriven guitar
    L"ディストーションギター", // 30 distortion guitar
    L"ギターハーモニクス",     // 31 guitar harmonics
    // bass
    L"アコースティックベース", // 32 acoustic bass
    L"フィンガーベース",       // 33 electric bass (finger)
    L"ピックベース",           // 34 electric bass (pick)
    L"フレットレスベース",     // 35 fretless bass
    L"スラップベース1",        // 36 slap bass 1
    L"スラップベース2",        // 37 slap bass 2
    L"シンセベース1",          // 38 synth bass 1
    L"シンセベース2",          // 39 synth bass 2
    // strings
    L"ヴァイオリン",           // 40 violin
    L"ヴィオラ",               // 41 viola
    L"チェロ",                 // 42 cello
    L"コントラバス",           // 43 contrabass
    L"トレモロストリングス",   // 44 tremolo strings
    L"ピチカートストリングス", // 45 pizzicato strings
    L"ハープ",                 // 46 orchestral harp
    L"ティンパニ",             // 47 timpani
    // ensemble
    L"ストリングアンサンブル1", // 48 string ensemble 1
    L"ストリングアンサンブル2", // 49 string ensemble 2
    L"シンセストリングス1",     // 50 synth strings 1
    L"シンセストリングス2",     // 51 synth strings 2
    L"クワイアー・アー",        // 52 choir aahs
    L"ボイス・ウー",            // 53 voice oohs
    L"シンセボイス",            // 54 synth voice
    L"オーケストラヒット",      // 55 orchestra hit
    // brass
    L"トランペット",         // 56 trumpet
    L"トロンボーン",         // 57 trombone
    L"チューバ",             // 58 tuba
    L"ミュートトランペット", // 59 muted trumpet
    L"フレンチホルン",       // 60 French horn
    L"ブラスセクション",     // 61 brass section
    L"シンセブラス1",        // 62 synth brass 1
    L"シンセブラス2",        // 63 synth brass 2
    // reed
    L"ソプラノサックス",     // 64 soprano sax
    L"アルトサックス",       // 65 alto sax
    L"テナーサックス",       // 66 tenor sax
    L"バリトンサックス",     // 67 baritone sax
    L"オーボエ",             // 68 oboe
    L"イングリッシュホルン", // 69 English horn
    L"バスーン",             // 70 bassoon
    L"クラリネット",         // 71 clarinet
    // pipe
    L"ピッコロ",     // 72 piccolo
    L"フルート",     // 73 flute
    L"リコーダー",   // 74 recorder
    L"パンフルート", // 75 pan flute
    L"ボトルブロー", // 76 blown bottle
    L"シャクハチ",   // 77 shakuhachi
    L"ホイッスル",   // 78 whistle
    L"オカリナ",     // 79 ocarina
    // synth lead
    L"スクエアリード",   // 80 lead 1 (square)
    L"ソーリード",       // 81 lead 2 (sawtooth)
    L"カリオペリード",   // 82 lead 3 (calliope)
    L"チフリード",       // 83 lead 4 (chiff)
    L"チャランゴリード", // 84 lead 5 (charang)
    L"ボイスリード",     // 85 lead 6 (voice)
    L"フィフスリード",   // 86 lead 7 (fifths)
    L"ベースリード",     // 87 lead 8 (bass and lead)
    // synth pad
    L"ニューエイジパッド", // 88 pad 1 (new age)
    L"ウォームパッド",     // 89 pad 2 (warm)
    L"ポリシンセパッド",   // 90 pad 3 (polysynth)
    L"クワイアーパッド",   // 91 pad 4 (choir)
    L"ボウパッド",         // 92 pad 5 (bowed)
    L"メタリックパッド",   // 93 pad 6 (metallic)
    L"ハローパッド",       // 94 pad 7 (halo)
    L"スウィープパッド",   // 95 pad 8 (sweep)
    // synth effects
    L"レイン",           // 96 FX 1 (rain)
    L"サウンドトラック", // 97 FX 2 (soundtrack)
    L"クリスタル",       // 98 FX 3 (crystal)
    L"アトモスフィア",   // 99 FX 4 (atmosphere)
    L"ブライトネス",     // 100 FX 5 (brightness)
    L"ゴブリン",         // 101 FX 6 (goblins)
    L"エコー",           // 102 FX 7 (echoes)
    L"サイファイ",       // 103 FX 8 (sci-fi)
    // ethnic
    L"シタール",   // 104 sitar
    L"バンジョー", // 105 banjo
    L"シャミセン", // 106 shamisen
    L"コト",       // 107 koto
    L"カリンバ",   // 108 kalimba
    L"バグパイプ", // 109 bagpipe
    L"フィドル",   // 110 fiddle
    L"シャナイ",   // 111 shanai
    // percussive
    L"ティンクルベル",   // 112 tinkle bell
    L"アゴゴ",           // 113 agogo
    L"スチールドラム",   // 114 steel drums
    L"ウッドブロック",   // 115 woodblock
    L"タイコ",           // 116 taiko drum
    L"メロディックタム", // 117 melodic tom
    L"シンセドラム",     // 118 synth drum
    L"リバースシンバル", // 119 reverse cymbal
    // sound effects
    L"ギターフレットノイズ", // 120 guitar fret noise
    L"ブレスノイズ",         // 121 breath noise
    L"シーショア",           // 122 seashore
    L"バードツイート",       // 123 bird tweet
    L"テレフォンベル",       // 124 telephone ring
    L"ヘリコプター",         // 125 helicopter
    L"アプローズ",           // 126 applause
    L"ガンショット",         // 127 gunshot
};

LPCWSTR InstrumentName(int nProgram)
{
    if (nProgram < 0 || nProgram >= (int)(sizeof(instrumentNames) / sizeof(instrumentNames[0])))
        return L"";
    return instrumentNames[nProgram];
}
