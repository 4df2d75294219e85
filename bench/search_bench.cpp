// The search as the cook types: 10 000 recipe files of about 2 KB each, written into a temp
// folder, read and folded as the window does in the background, then one filtering per key
// press over all of them, side by side with the floor: a plain std::string::find of each typed
// word over the same folded texts, without the other spellings of umlauts.
//
//   search_bench [RECIPES [RUNS]]     defaults: 10000 recipes, 21 runs per typed text

#include "cp1252.hpp"
#include "recipe_search.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace quendelin;
using Clock = std::chrono::steady_clock;

namespace {

// Words of real recipes, with umlauts, ß and the euro sign, as cooks write them.
const std::vector<std::string> kWords = {
    "Kartoffeln", "Möhren", "Zwiebeln", "Butter", "Mehl", "Eier", "Milch", "Sahne", "Zucker",
    "Salz", "Pfeffer", "Muskat", "Petersilie", "Schnittlauch", "Knoblauch", "Speck", "Schinken",
    "Bergkäse", "Quark", "Schmand", "Äpfel", "Birnen", "Pflaumen", "Zimt", "Nelken", "Brühe",
    "Gemüse", "Rinderbrühe", "Lauch", "Sellerie", "Weißwein", "Essig", "Öl", "Senf", "Gurken",
    "Linsen", "Bohnen", "Erbsen", "Spätzle", "Nudeln", "Reis", "Grieß", "Hefe", "Mandeln",
    "Nüsse", "Rosinen", "Honig", "Vanille", "Kümmel", "Majoran", "Thymian", "Lorbeer",
    "Wacholder", "Rotkohl", "Sauerkraut", "Würstchen", "Hähnchen", "Schweinebraten", "Klöße",
    "kochen", "schneiden", "würfeln", "anbraten", "dünsten", "köcheln", "abschmecken",
    "unterrühren", "backen", "schälen", "hacken", "verquirlen", "ziehen", "lassen", "etwa",
    "Minuten", "Stunde", "bei", "mittlerer", "Hitze", "im", "Ofen", "mit", "und", "den", "die",
    "das", "einer", "Pfanne", "Topf", "Schüssel", "Teig", "gleichmäßig", "goldbraun", "heiß",
    "servieren", "dazu", "passt", "frisches", "Brot", "für", "Personen", "Großmutters", "Art",
    "schmeckt", "auch", "kalt", "am", "nächsten", "Tag", "Kosten", "etwa", "5€", "Straße",
};
const std::vector<std::string> kDishes = {
    "Kartoffelsuppe", "Käsespätzle", "Linseneintopf", "Apfelkuchen", "Zwiebelkuchen",
    "Rinderrouladen", "Grüne Soße", "Sauerbraten", "Pflaumenkuchen", "Bohneneintopf",
    "Kohlrouladen", "Flammkuchen", "Semmelknödel", "Gulaschsuppe", "Rote Grütze",
};
const std::vector<std::string> kCooks = {"Oma Hilde", "Jörg", "Jürgen Öhler", "Anna", "Bärbel",
                                         "Günther", "Maria", "Uwe"};

std::string pick(std::mt19937& random, const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
}

// One recipe of about `bytes` bytes, in the file layout, Windows-1252, CR LF.
std::string recipeBytes(std::mt19937& random, const std::string& title, std::size_t bytes) {
    std::string body;
    const auto line = [&](int words) {
        std::string text;
        for (int i = 0; i < words; ++i)
            text += (i ? " " : "") + pick(random, kWords);
        return text;
    };
    body += title + "\r\n%\r\n";
    for (int i = 0; i < 12; ++i)
        body += std::to_string(i * 50 + 50) + " g " + pick(random, kWords) + "\r\n";
    body += "%\r\n";
    while (body.size() + 120 < bytes)
        body += line(12) + ".\r\n";
    body += "%\r\n" + line(8) + "\r\n%\r\n" + pick(random, kCooks) + "\r\n%\r\n";
    return *Cp1252::fromUtf8(body);
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double real(std::size_t n) {
    return static_cast<double>(n);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 21;
    if (count <= 0 || runs <= 0) {
        std::fprintf(stderr, "usage: search_bench [RECIPES [RUNS]]\n");
        return 2;
    }

    char folderTemplate[] = "/tmp/quendelin-search-bench-XXXXXX";
    if (::mkdtemp(folderTemplate) == nullptr)
        return 1;
    const std::filesystem::path folder = folderTemplate;

    std::mt19937 random(16);
    std::vector<std::string> names;
    std::size_t fileBytes = 0;
    for (int i = 0; i < count; ++i) {
        const std::string title = pick(random, kDishes) + " " + std::to_string(i);
        const std::string bytes = recipeBytes(random, title, 2048);
        fileBytes += bytes.size();
        names.push_back(title + ".rezept");
        std::ofstream(folder / names.back(), std::ios::binary) << bytes;
    }

    // As the window does it: the names first, then the texts as they are read.
    const long residentBefore = residentKiB();
    const Clock::time_point readStart = Clock::now();
    RecipeSearch::Index index(names);
    std::size_t withText = 0;
    for (int i = 0; i < count; ++i) {
        const std::optional<std::string> text = RecipeSearch::readText(folder / names[i]);
        if (text && index.setText(static_cast<std::size_t>(i), *text))
            ++withText;
    }
    const double readMs = ms(Clock::now() - readStart);
    const long residentAfter = residentKiB();

    // The floor's own copies of the same folded texts.
    std::vector<std::string> floorNames, floorTexts;
    for (const std::string& name : names) {
        floorNames.push_back(RecipeSearch::fold(name));
        floorTexts.push_back(RecipeSearch::readText(folder / name).value_or(std::string()));
    }
    std::filesystem::remove_all(folder);

    std::printf("search: %d recipes, %.0f bytes each on average, %zu read (%.2f MB of files)\n",
                count, real(fileBytes) / count, withText, real(fileBytes) / 1e6);
    std::printf("reading and folding them (one thread, files in the page cache): %.0f ms\n",
                readMs);
    std::printf("memory of the search: %.2f MB held by the index (%.2f bytes per file byte); "
                "resident set grew by %.2f MB while it was built\n\n",
                real(index.memoryBytes()) / 1e6, real(index.memoryBytes()) / real(fileBytes),
                static_cast<double>(residentAfter - residentBefore) / 1024.0);

    // What the field holds after each key press, the first letters being the most work.
    const std::vector<std::string> typed = {
        "k",      "ka",      "kar",          "kart",           "kartoffel", "kartoffel z",
        "kartoffel zw", "kase",  "Kaese",    "Käse",           "strasse",   "gruene sosse",
        "zimt äpfel nelken", "xylophon",
    };
    // The floor finds fewer where only another spelling of an umlaut is in the text.
    std::printf("%-22s %7s %7s %11s %11s %7s\n", "typed", "found", "floor", "ours (ms)",
                "floor (ms)", "/floor");
    std::printf("%s\n", std::string(70, '-').c_str());
    std::vector<double> allOurs, allFloor;
    for (const std::string& text : typed) {
        std::vector<double> ours, floor;
        std::size_t found = 0, floorFound = 0;
        for (int run = 0; run < runs; ++run) {
            Clock::time_point start = Clock::now();
            const RecipeSearch::Query query(text);
            found = index.find(query).size();
            ours.push_back(ms(Clock::now() - start));

            // The floor: each typed word as it folds, std::string::find, nothing more.
            start = Clock::now();
            std::vector<std::string> words;
            const std::string folded = RecipeSearch::fold(text);
            for (std::size_t from = 0; from < folded.size();) {
                const std::size_t blank = std::min(folded.find(' ', from), folded.size());
                if (blank > from)
                    words.push_back(folded.substr(from, blank - from));
                from = blank + 1;
            }
            std::vector<std::size_t> hits;
            for (std::size_t i = 0; i < floorTexts.size(); ++i) {
                const bool all = std::all_of(words.begin(), words.end(), [&](const auto& w) {
                    return floorNames[i].find(w) != std::string::npos ||
                           floorTexts[i].find(w) != std::string::npos;
                });
                if (all)
                    hits.push_back(i);
            }
            floorFound = hits.size();
            floor.push_back(ms(Clock::now() - start));
        }
        allOurs.insert(allOurs.end(), ours.begin(), ours.end());
        allFloor.insert(allFloor.end(), floor.begin(), floor.end());
        // Padded by hand: printf counts the bytes of an umlaut, not its one column.
        std::string shown = "\"" + text + "\"";
        const auto columns = static_cast<std::size_t>(std::count_if(
            shown.begin(), shown.end(), [](char c) { return (c & 0xC0) != 0x80; }));
        shown += std::string(columns < 22 ? 22 - columns : 0, ' ');
        std::printf("%s %7zu %7zu %11.2f %11.2f %7.2f\n", shown.c_str(), found, floorFound,
                    median(ours), median(floor), median(ours) / median(floor));
    }
    std::printf("%s\n", std::string(70, '-').c_str());
    std::printf("%-22s %7s %7s %11.2f %11.2f %7.2f\n", "all key presses", "", "",
                median(allOurs), median(allFloor), median(allOurs) / median(allFloor));
    std::printf("%-22s %7s %7s %11.2f %11.2f\n", "slowest key press", "", "",
                *std::max_element(allOurs.begin(), allOurs.end()),
                *std::max_element(allFloor.begin(), allFloor.end()));
    std::printf("goal: median under 16 ms per key press: %s\n",
                median(allOurs) < 16.0 ? "met" : "MISSED");
    return 0;
}
